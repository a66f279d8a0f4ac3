// Knowledge read as it arrives: the registry hands each stored question to the read-ahead, whose
// workers read its first box; the knowledge search then only searches, with the answers it gives
// when it reads everything itself.
#include "app/KnowledgeReadAhead.h"

#include "KnowledgeRecords.h"
#include "app/KnowledgeSearch.h"
#include "protocol/QuestionRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

constexpr int kCaptureWidth = 320;
constexpr int kCaptureHeight = 240;

const QImage& capture() {
    static const QImage picture = absentFragment(kCaptureWidth, kCaptureHeight, 4);
    return picture;
}

// Question k's record: even k a fragment cut from the capture, odd k one that is not on it.
TQuestion questionRecord(int k) {
    const QRect where(7 * k % 200, 5 * k % 150, 30 + k, 20 + k % 7);
    const QImage fragment = k % 2 == 0 ? capture().copy(where)
                                       : absentFragment(where.width(), where.height(), 100 + static_cast<quint32>(k));
    return knowledgeQuestion(5000 + k, {storedBox(where, fragment)});
}

bool sameFirstBoxes(const FoundOnCapture& a, const FoundOnCapture& b) {
    if (a.firstBoxes.size() != b.firstBoxes.size()) {
        return false;
    }
    for (size_t i = 0; i < a.firstBoxes.size(); ++i) {
        const auto& x = a.firstBoxes[i];
        const auto& y = b.firstBoxes[i];
        if (x.tag != y.tag || x.readable != y.readable || x.found != y.found || !(x.rect == y.rect) ||
            x.error != y.error) {
            return false;
        }
    }
    return true;
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class KnowledgeReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.setQuestionStoredListener(
            [this](int k, const QString& context) { readAhead->questionStored(k, context); });
    }

    // The list as the dispatcher stores it: question and conversation record of each item.
    void storeList(int count) {
        for (int k = 0; k < count; ++k) {
            registry.addKnowledge(questionRecord(k));
            registry.addKnowledge(knowledgeConversation(5000 + k, QStringLiteral("답변")));
        }
        registry.endKnowledgeList();
    }

    std::vector<KnowledgeQuestion> questions() const {
        std::vector<KnowledgeQuestion> list;
        for (size_t i = 0; i < registry.questionCount(); i += 2) {
            list.push_back({static_cast<int>(i / 2), registry.questionAt(i)->FContext});
        }
        return list;
    }

    CaptureSearch search{capture(), 100};
    QuestionRegistry registry;
    std::unique_ptr<KnowledgeReadAhead> readAhead = std::make_unique<KnowledgeReadAhead>();
};

TEST_F(KnowledgeReadAheadTest, EachQuestionIsReadOnceAndTheSearchFindsWhatAFullReadingFinds) {
    constexpr int kQuestions = 16;
    storeList(kQuestions);
    // At once, while the workers are still reading: questions still waiting are read by the
    // search's own threads, those being read are waited for, none is read twice.
    const auto withReadAhead = findKnowledgeOnCapture(search, questions(), -1, readAhead.get());
    const auto readingItAll = findKnowledgeOnCapture(search, questions(), -1);
    EXPECT_TRUE(sameFirstBoxes(*withReadAhead, *readingItAll));
    EXPECT_EQ(readAhead->readCount(), size_t{kQuestions});
    int found = 0;
    for (const auto& box : withReadAhead->firstBoxes) {
        found += box.found ? 1 : 0;
    }
    EXPECT_EQ(found, kQuestions / 2);

    // The same list again, as after a reconnection (new texts, same content): nothing is read again.
    storeList(kQuestions);
    EXPECT_TRUE(sameFirstBoxes(*findKnowledgeOnCapture(search, questions(), -1, readAhead.get()), *readingItAll));
    EXPECT_EQ(readAhead->readCount(), size_t{kQuestions});
}

TEST_F(KnowledgeReadAheadTest, QuestionsAreReadBeforeTheListEnds) {
    storeList(6);
    ASSERT_TRUE(eventually([&] { return readAhead->readCount() == 6; }));
    EXPECT_GT(readAhead->heldBytes(), size_t{0});
    findKnowledgeOnCapture(search, questions(), -1, readAhead.get());
    EXPECT_EQ(readAhead->readCount(), size_t{6});
}

TEST_F(KnowledgeReadAheadTest, AQuestionReplacedInPlaceIsReadAgain) {
    storeList(2);
    ASSERT_TRUE(eventually([&] { return readAhead->readCount() == 2; }));
    // Question 0 now holds question 1's absent fragment: it is no longer found.
    TQuestion replaced = questionRecord(1);
    replaced.FPrivateID = 5000;
    registry.addKnowledge(replaced);
    registry.endKnowledgeList();
    const auto found = findKnowledgeOnCapture(search, questions(), -1, readAhead.get());
    ASSERT_EQ(found->firstBoxes.size(), 2U);
    EXPECT_TRUE(found->firstBoxes[0].readable);
    EXPECT_FALSE(found->firstBoxes[0].found);
    EXPECT_EQ(readAhead->readCount(), 3U);
}

TEST_F(KnowledgeReadAheadTest, ContentThatDoesNotReadIsWordedAsAFullReadingWordsIt) {
    const QString goodBox = storedBox({10, 10, 40, 30}, capture().copy(10, 10, 40, 30));
    QString brokenBox = goodBox;
    brokenBox.replace(40, 8, QStringLiteral("!!!!!!!!"));
    const QString contexts[] = {
        QStringLiteral("not base64 zlib"),
        EncodeText(QStringLiteral("[1, 2]")),                               // not an object
        EncodeText(QStringLiteral("{}")),                                   // no box: readable, nothing found
        EncodeText(QStringLiteral("{\"1\":\"\"}")),                         // an empty box text
        EncodeText(QStringLiteral("{\"1\":17}")),                           // a number where the box was
        EncodeText(QStringLiteral("{\"1\":\"%1\"}").arg(EncodeText("{}"))), // compact JSON without keys
        EncodeText(QStringLiteral("{\"1\":\"%1\"}").arg(brokenBox)),
        EncodeText(QStringLiteral("{\"1\":\"%1\"}").arg(goodBox)),
    };
    std::vector<KnowledgeQuestion> list;
    for (const QString& context : contexts) {
        readAhead->questionStored(static_cast<int>(list.size()), context);
        list.push_back({static_cast<int>(list.size()), context});
    }
    const auto withReadAhead = findKnowledgeOnCapture(search, list, -1, readAhead.get());
    const auto readingItAll = findKnowledgeOnCapture(search, list, -1);
    EXPECT_TRUE(sameFirstBoxes(*withReadAhead, *readingItAll));
    ASSERT_EQ(withReadAhead->firstBoxes.size(), std::size(contexts));
    for (size_t i = 0; i < std::size(contexts); ++i) {
        const auto& box = withReadAhead->firstBoxes[i];
        EXPECT_EQ(box.readable, i == 2 || i == 7) << i << ": " << box.error;
        EXPECT_EQ(box.error.empty(), box.readable) << i;
    }
    EXPECT_TRUE(withReadAhead->firstBoxes[7].found);
}

TEST_F(KnowledgeReadAheadTest, KeptPicturesStayWithinTheBudget) {
    // Each fragment is about 30 x 20 to 45 x 26 pixels, 4 bytes each: room for a few only.
    constexpr size_t kBudget = 12 * 1024;
    readAhead = std::make_unique<KnowledgeReadAhead>(2, kBudget);
    storeList(12);
    const auto withReadAhead = findKnowledgeOnCapture(search, questions(), -1, readAhead.get());
    EXPECT_LE(readAhead->heldBytes(), kBudget);
    EXPECT_GT(readAhead->heldBytes(), size_t{0});
    EXPECT_TRUE(sameFirstBoxes(*withReadAhead, *findKnowledgeOnCapture(search, questions(), -1)));
}

TEST(KnowledgeReadAhead, AQuestionBeingReadIsWaitedForAndNotReadTwice) {
    std::atomic<int> reads{0};
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    KnowledgeReadAhead readAhead(1, KnowledgeReadAhead::kDefaultBudget, [&](const QString& context) {
        if (reads++ == 0) {
            started.set_value();
            released.wait();
        }
        return readFirstBoxOfContext(context);
    });
    const KnowledgeQuestion question{0, questionRecord(0).FContext};
    readAhead.questionStored(question.tag, question.context);
    started.get_future().wait();

    auto asked = std::async(std::launch::async, [&] { return readAhead.firstBox(question); });
    EXPECT_EQ(asked.wait_for(200ms), std::future_status::timeout) << "the display did not wait for the worker";
    release.set_value();
    const FirstBoxReading reading = asked.get();
    ASSERT_TRUE(reading.error.empty()) << reading.error;
    ASSERT_NE(reading.box, nullptr);
    EXPECT_TRUE(reading.box->hasStoredPicture());
    EXPECT_EQ(reads.load(), 1);
}

TEST(KnowledgeReadAhead, AQuestionStillWaitingIsReadByTheOneWhoAsks) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    std::promise<void> started;
    KnowledgeReadAhead readAhead(1, KnowledgeReadAhead::kDefaultBudget, [&](const QString& context) {
        if (reads++ == 0) {
            started.set_value();
            released.wait(); // the only worker is busy with question 0
        }
        return readFirstBoxOfContext(context);
    });
    readAhead.questionStored(0, questionRecord(0).FContext);
    started.get_future().wait();
    const KnowledgeQuestion second{1, questionRecord(1).FContext};
    readAhead.questionStored(second.tag, second.context);
    const FirstBoxReading reading = readAhead.firstBox(second); // would hang if it waited for the worker
    EXPECT_TRUE(reading.error.empty()) << reading.error;
    release.set_value();
    EXPECT_EQ(readAhead.firstBox(second).box, reading.box); // kept, handed out again
    EXPECT_EQ(reads.load(), 2);
}

TEST(KnowledgeReadAhead, TheRegistryTellsOfQuestionRecordsOnly) {
    QuestionRegistry registry;
    std::vector<std::pair<int, QString>> told;
    registry.setQuestionStoredListener([&](int k, const QString& context) { told.emplace_back(k, context); });
    TQuestion question = questionRecord(0);
    TQuestion conversation = knowledgeConversation(5000, QStringLiteral("답변"));
    registry.addKnowledge(question);
    registry.addKnowledge(conversation);
    TQuestion other = questionRecord(1);
    registry.addKnowledge(other);
    registry.endKnowledgeList();
    registry.addKnowledge(question); // the list sent again: replaced in place
    TQuestion own = questionRecord(2);
    registry.addOwnQuestion(own, conversation);
    const std::vector<std::pair<int, QString>> expected = {
        {0, question.FContext}, {1, other.FContext}, {0, question.FContext}, {2, own.FContext}};
    EXPECT_EQ(told, expected);
}

} // namespace
} // namespace pelmo::test
