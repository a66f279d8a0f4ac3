// The updater thread between a producing thread and the UI thread's bubbles.
#include "chat/TUIThread.h"

#include "RecordingEffects.h"

#include <QObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace pelmo {
namespace {

using namespace std::chrono_literals;
using test::MemoryLog;
using test::pumpUntil;

/// Records the bubbles it is given; only ever touched on the UI thread (the test's thread).
class RecordingTarget final : public ChatLineTarget {
public:
    // A nested begin fails the test, so each batch must be closed with endChatLines before the
    // next one opens; batches counts the rounds.
    void beginChatLines() override {
        EXPECT_FALSE(inBatch);
        inBatch = true;
        ++batches;
    }
    // Throwing on the failOn text lets a test see how the updater copes with a target that fails
    // partway through a batch. Otherwise each bubble is recorded as "side|author|time|text".
    void addChatLine(TActioType side, const ChatLineParts& line) override {
        EXPECT_TRUE(inBatch);
        if (line.text == failOn) {
            throw std::runtime_error("this bubble cannot be added");
        }
        bubbles
            << QStringLiteral("%1|%2|%3|%4").arg(side == atAddChatLeft ? "L" : "R", line.author, line.time, line.text);
    }
    void endChatLines() override { inBatch = false; }

    QStringList bubbles;
    QString failOn;
    int batches = 0;
    bool inBatch = false;
};

class TUIThreadTest : public ::testing::Test {
protected:
    RecordingTarget target;
    MemoryLog log;
};

TEST_F(TUIThreadTest, BurstOfTenThousandLinesGivesOneBubbleEachInOrder) {
    constexpr int kLines = 10000;
    // The third argument bounds the updater's queue: 512 lines here, four in the back-pressure
    // test below.
    TUIThread updater(target, log, 512);
    std::thread reader([&] {
        for (int i = 0; i < kLines; ++i) {
            // Every third line goes left. Each line reads "a" + author, ">", time, ">", text. Only
            // the first two '>' split it, so the text keeps its own " > ", and the leading letter
            // is not part of the author.
            updater.handOver(i % 3 == 0 ? atAddChatLeft : atAddChatRight,
                             QStringLiteral("a상담원>오후 02:05>줄 %1 > 끝").arg(i));
        }
    });
    EXPECT_TRUE(pumpUntil([&] { return target.bubbles.size() >= kLines; }, 120s)) << target.bubbles.size();
    reader.join();
    ASSERT_EQ(target.bubbles.size(), kLines);
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(target.bubbles[i],
                  QStringLiteral("%1|상담원|오후 02:05|줄 %2 > 끝").arg(i % 3 == 0 ? "L" : "R").arg(i));
    }
    EXPECT_GT(target.batches, 1) << "a burst arrives in several batches, so the window can breathe";
    EXPECT_LE(target.batches, kLines / 2) << "and not one round per line";
    // An empty log means no bubble failed along the way.
    EXPECT_TRUE(log.lines().isEmpty());
}

// ActionType and SetChatMsg fill a single slot, and ChatMsg gives back only the text part after
// the second '>'. Only Resume starts the thread and delivers the slot as one bubble.
TEST_F(TUIThreadTest, SlotHoldsTheLastLineHandedOver) {
    TUIThread updater(target, log);
    updater.ActionType = atAddChatLeft;
    updater.SetChatMsg(QStringLiteral("a상담원>오전 12:05>a > b"));
    EXPECT_EQ(updater.ChatMsg(), "a > b");
    EXPECT_FALSE(updater.started()) << "filling the slot does not start the thread";
    updater.Resume();
    EXPECT_TRUE(pumpUntil([&] { return target.bubbles.size() == 1; }, 10s));
    EXPECT_EQ(target.bubbles.value(0), "L|상담원|오전 12:05|a > b");
}

// The failing bubble is caught, logged once under the "[TUIThread.Execute] Error:" prefix and
// skipped. The bubbles before and after it still arrive, and later hand-overs keep working.
TEST_F(TUIThreadTest, ABubbleThatFailsIsLoggedAndTheNextOnesStillCome) {
    TUIThread updater(target, log);
    target.failOn = QStringLiteral("broken");
    for (const char* text : {"one", "broken", "three"}) {
        updater.handOver(atAddChatLeft, QStringLiteral("a상담원>오후 01:00>") + QString::fromUtf8(text));
    }
    EXPECT_TRUE(pumpUntil([&] { return target.bubbles.size() == 2; }, 10s));
    EXPECT_EQ(target.bubbles, QStringList({"L|상담원|오후 01:00|one", "L|상담원|오후 01:00|three"}));
    EXPECT_EQ(log.countStartingWith("[TUIThread.Execute] Error: this bubble cannot be added"), 1);
    updater.handOver(atAddChatRight, QStringLiteral("u김철수>오후 01:01>later"));
    EXPECT_TRUE(pumpUntil([&] { return target.bubbles.size() == 3; }, 10s)) << "the updater lives on";
}

TEST_F(TUIThreadTest, EndsWithoutABubbleAsleepOrNeverStarted) {
    {
        TUIThread never(target, log);
        // Terminate on an updater that was never fed must not start its thread.
        never.Terminate();
        EXPECT_FALSE(never.started());
    }
    TUIThread updater(target, log);
    updater.handOver(atAddChatLeft, QStringLiteral("a상담원>오후 01:00>first"));
    ASSERT_TRUE(pumpUntil([&] { return target.bubbles.size() == 1; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    updater.Terminate(); // asleep now: woken, it leaves at once
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // After Terminate, hand-overs are ignored: even with events pumped, no new bubble appears.
    updater.handOver(atAddChatLeft, QStringLiteral("a상담원>오후 01:00>after the end"));
    QCoreApplication::processEvents();
    EXPECT_EQ(target.bubbles.size(), 1);
}

TEST_F(TUIThreadTest, TerminateDropsABatchThatHasNotReachedTheWindowYet) {
    TUIThread updater(target, log);
    updater.handOver(atAddChatLeft, QStringLiteral("a상담원>오후 01:00>queued"));
    // The batch is on its way to the UI thread, which has not run it yet.
    ASSERT_TRUE(pumpUntil([&] { return updater.started(); }, 10s));
    // Yielding gives the updater thread a chance to post its batch to the UI thread before
    // Terminate, so the batch can be in flight when the updater ends.
    std::this_thread::yield();
    updater.Terminate();
    QCoreApplication::processEvents();
    EXPECT_TRUE(target.bubbles.isEmpty());
}

TEST_F(TUIThreadTest, AFullQueueHoldsTheProducerBackWithoutLosingLines) {
    // With room for four lines and the UI thread not pumping, handOver blocks the producer instead
    // of dropping lines. At most nine hand-overs may return while nothing is taken.
    TUIThread updater(target, log, 4);
    std::atomic<int> handed{0};
    std::thread reader([&] {
        for (int i = 0; i < 50; ++i) {
            updater.handOver(atAddChatRight, QStringLiteral("u김철수>오후 01:00>%1").arg(i));
            ++handed;
        }
    });
    // The UI thread takes nothing for a while: the producer stops after the queue's four lines
    // and the batch on its way (four more).
    const auto until = std::chrono::steady_clock::now() + 500ms;
    // The wait ends after 500 ms, or early once more than nine hand-overs have returned, which the
    // next check then reports.
    while (std::chrono::steady_clock::now() < until && handed.load() <= 9) {
        std::this_thread::yield();
    }
    EXPECT_LE(handed.load(), 9);
    // Once the UI thread pumps, the blocked producer resumes, and all 50 lines arrive with 49
    // last.
    EXPECT_TRUE(pumpUntil([&] { return target.bubbles.size() == 50; }, 30s));
    reader.join();
    EXPECT_EQ(target.bubbles.last(), "R|김철수|오후 01:00|49");
}

// Four workers each post 500 calls through their own copy of the poster. Every call must run on
// the test's thread, and each worker's calls must keep their order even though workers interleave.
TEST(UiMailboxTest, CallsFromWorkersRunOnTheUiThreadInOrderUntilTheMailboxGoes) {
    const auto uiThread = std::this_thread::get_id();
    auto mailbox = std::make_unique<UiMailbox>();
    std::vector<std::vector<int>> seen(4); // touched on the UI thread only
    bool elsewhere = false;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w, post = mailbox->poster()] {
            for (int i = 0; i < 500; ++i) {
                post([&, w, i] {
                    // Records whether any call ran on a thread other than the UI thread.
                    elsewhere = elsewhere || std::this_thread::get_id() != uiThread;
                    seen[static_cast<size_t>(w)].push_back(i);
                });
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_TRUE(pumpUntil(
        [&] { return std::all_of(seen.begin(), seen.end(), [](const auto& calls) { return calls.size() == 500; }); },
        30s));
    EXPECT_FALSE(elsewhere);
    for (const auto& calls : seen) {
        EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    }

    // A poster taken before the mailbox is destroyed must run nothing afterwards: neither the call
    // already queued nor one posted after reset.
    const UiMailbox::Post late = mailbox->poster();
    bool ran = false;
    late([&] { ran = true; });
    mailbox.reset(); // the queued call goes with it
    late([&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace pelmo
