// A help server that sends answer lines as fast as it can (bench/hostile_peer.py replaying a file,
// a separate process so that its memory does not count), through the real connection, dispatcher,
// updater thread (TUIThread) and chat panel (offscreen): every answer one bubble, in order, and
// what the flood costs in memory. One run per process, so that each starts from the same heap.
//
// Usage: answer_flood_figures [lines]   (without a count: one run each for 1,000, 10,000 and 50,000)
#include "ChatPanelStandIn.h"
#include "MemoryUse.h"
#include "annotation/DrawingState.h"
#include "annotation/TDrawInfo.h"
#include "app/SessionLog.h"
#include "chat/ChatContent.h"
#include "chat/ChatView.h"
#include "chat/TUIThread.h"
#include "common/TextCodec.h"
#include "protocol/QuestionRegistry.h"
#include "protocol/RequestCode.h"
#include "protocol/ServerConnection.h"
#include "protocol/WireCodec.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>

namespace {

using namespace pelmo;

// All three head records and every answer record written by writeFlood carry this one private id.
constexpr std::int32_t kQuestionId = 100;

// Each record becomes one CRLF-terminated line of the replay file.
std::string wireLine(const TQuestion& q) { return encodeQuestion(q) + "\r\n"; }

// The index is part of the text so that inOrder can check position by position: answerText(3) ends
// in "답변 3", and only the bubble at index 3 may carry it.
QString answerText(int i) { return QStringLiteral("주소 변경은 저장 버튼을 두 번 누르세요, 답변 %1").arg(i); }

/// What the help server sends: the question the client shows, then `count` answers to it, each
/// carrying the question's line and that answer as its conversation.
bool writeFlood(const QString& path, int count) {
    QFile file(path);
    // A failed open or short write makes runFlood print an error and return 1 before the peer is
    // started.
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // One record is reused for every line; only FRequest and FContext change between writes.
    TQuestion record;
    record.FPrivateID = kQuestionId;
    record.FRequest = rqKnowledge;
    record.FContext = EncodeText(QStringLiteral("{\"1\":\"question\"}"));
    // The head is the same record written three times under different request codes, ahead of all
    // the answers.
    std::string head = wireLine(record);
    record.FRequest = rqKnowledge2;
    head += wireLine(record);
    record.FRequest = rqPrivateId;
    head += wireLine(record);
    file.write(head.data(), static_cast<qint64>(head.size()));
    // All answer boxes are built on this one drawing state.
    DrawingState state;
    record.FRequest = rqAnswer;
    for (int i = 0; i < count; ++i) {
        // A fresh box per answer keeps each context to exactly these two messages, rather than
        // every earlier answer as well.
        TDrawInfo box(state, 10, 10, 200, 60);
        box.FFirstTime = false; // lines only, as after the first message
        box.AddMsg(QStringLiteral("u홍길동>오후 02:05>주소를 바꿨는데 저장이 안 돼요"));
        box.AddMsg(QStringLiteral("a상담원>오후 02:06>") + answerText(i));
        record.FContext = MakeChatContent(box);
        const std::string line = wireLine(record);
        // A short write fails the whole file, so the replay never holds fewer answers than the run
        // later waits for.
        if (file.write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size())) {
            return false;
        }
    }
    return file.flush();
}

/// The chat panel as the updater's target, counting what reaches it.
class CountingTarget final : public ChatLineTarget {
public:
    // Both the panel and the counter are held by reference and must outlive this target.
    CountingTarget(ChatLineTarget& panel, const std::atomic<int>& handedOver)
        : m_panel(panel), m_handedOver(handedOver) {}
    void beginChatLines() override { m_panel.beginChatLines(); }
    void addChatLine(TActioType side, const ChatLineParts& line) override {
        // The line is forwarded before it is counted. The backlog is lines counted by FloodEffects
        // minus lines added: 250 handed over and 200 added gives 50.
        m_panel.addChatLine(side, line);
        ++added;
        maxBacklog = std::max(maxBacklog, m_handedOver.load() - added);
    }
    void endChatLines() override { m_panel.endChatLines(); }

    // runFlood polls this as its stop condition.
    int added = 0;
    int maxBacklog = 0; ///< lines handed over and not yet a bubble, at most

private:
    ChatLineTarget& m_panel;
    const std::atomic<int>& m_handedOver;
};

/// The window's side of a dispatch step: chat lines go to the updater, as the window does it.
class FloodEffects final : public DispatchEffects {
public:
    FloodEffects(TUIThread& updater, std::atomic<int>& handedOver) : m_updater(updater), m_handedOver(handedOver) {}
    bool managerMode() const override { return false; }
    QString writerFieldText() const override { return QStringLiteral("u홍길동"); }
    QString workPage() const override { return QStringLiteral("0811"); }
    // The count is raised before the hand-over, so a line can never reach CountingTarget uncounted
    // and the backlog it computes cannot go negative.
    void addChatBubble(ChatSide side, const QString& line) override {
        ++m_handedOver;
        // ChatSide::Left maps to atAddChatLeft, and any other side maps to atAddChatRight.
        m_updater.handOver(side == ChatSide::Left ? atAddChatLeft : atAddChatRight, line);
    }
    // The flood only exercises chat lines, so the remaining effects do nothing.
    void addAnswerToCurrentBox(const QString&) override {}
    void storeReceivedPicture(const QString&) override {}
    std::unique_ptr<KnowledgeFound> findKnowledge(const std::vector<KnowledgeQuestion>& questions, int) override {
        auto found = std::make_unique<KnowledgeFound>();
        // One default entry per question, so the result's size matches the request even though
        // nothing is found.
        found->firstBoxes.resize(questions.size());
        return found;
    }
    void showKnowledge(std::unique_ptr<KnowledgeFound>) override {}
    void handOffUpdate() override {}
    void clearChatView() override {}

private:
    TUIThread& m_updater;
    std::atomic<int>& m_handedOver;
};

bool inOrder(const ChatView& view, int count) {
    // A count mismatch fails at once; otherwise the check is text by text, so any reordered, lost
    // or duplicated answer fails it.
    if (view.bubbleCount() != count) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (view.bubbleAt(i).text != answerText(i)) {
            return false;
        }
    }
    return true;
}

int runFlood(int count) {
    // The temporary directory holds the replay file and the session log and is removed when
    // runFlood returns.
    QTemporaryDir dir;
    const QString floodPath = dir.filePath(QStringLiteral("flood.lines"));
    if (!writeFlood(floodPath, count)) {
        std::cerr << "cannot write the lines to send\n";
        return 1;
    }
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // PELMO_HOSTILE_PEER is a build-time definition giving the script's path.
    peer.start(QStringLiteral("python3"),
               {QStringLiteral(PELMO_HOSTILE_PEER), QStringLiteral("replay"), QStringLiteral("--file"), floodPath});
    // The peer's first stdout line is required before connecting; each wait allows 120 s.
    while (!peer.canReadLine()) {
        if (!peer.waitForReadyRead(120000)) {
            std::cerr << "the peer did not start\n";
            return 1;
        }
    }
    // The first five characters are dropped and the rest is parsed as the port; a non-numeric rest
    // gives 0.
    const auto port = static_cast<std::uint16_t>(peer.readLine().trimmed().mid(5).toUInt());

    QWidget window;
    window.resize(700, 400);
    DrawingState drawing;
    test::ChatPanelStandIn chat(drawing, &window);
    window.show();
    chat.panel.show();
    SessionLog log(dir.path() + QStringLiteral("/"));
    QuestionRegistry registry;

    // The baseline is taken after the window and panel exist, so the printed growth covers the
    // connection, the updater and the flood.
    const bench::MemoryUse memory;
    std::atomic<int> handedOver{0}; // counted by the reader thread, read by the UI thread
    CountingTarget target(chat.panel, handedOver);
    // The updater is created before the effects because FloodEffects holds a reference to it.
    TUIThread updater(target, log);
    FloodEffects effects(updater, handedOver);
    ServerConnection::Settings settings;
    settings.endpoint = {"127.0.0.1", port};
    settings.ownVersion = QStringLiteral("1.0.0.95");
    settings.lastChatLine = GetLastMsg;
    auto connection = std::make_unique<ServerConnection>(settings, registry, effects, log);

    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    QTimer heartbeat;
    // The heartbeat fires every 10 ms and keeps the longest interval between timeouts. A UI thread
    // blocked for 300 ms shows as ui_gap_ms near 300.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    QElapsedTimer run;
    run.start();
    sinceBeat.start();
    heartbeat.start(10);
    connection->enableConnectTimer();
    // The loop stops after every answer is a bubble or after 600 s. The 50 ms wait bound makes it
    // recheck even when no events arrive.
    while (target.added < count && run.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const qint64 elapsedMs = run.elapsed();
    heartbeat.stop();
    // Memory is read before teardown, so the figures include the bubbles still held by the view.
    const double peak = memory.peakMiB();
    const double rss = memory.rssMiB();
    const double heap = memory.heapMiB();
    const bool ordered = inOrder(*chat.panel.chatView(), count);

    // per_s divides by at least 1 ms. heap_per_bubble_b converts MiB to bytes per line: 5 MiB over
    // 10,000 lines is about 524 bytes.
    std::printf("lines=%d bubbles=%d in_order=%s seconds=%.1f per_s=%.0f peak_rss_growth_mib=%.1f "
                "rss_growth_mib=%.1f heap_held_mib=%.1f heap_per_bubble_b=%.0f max_backlog=%d queue_bound=%zu "
                "ui_gap_ms=%lld\n",
                count, target.added, ordered ? "yes" : "no", static_cast<double>(elapsedMs) / 1000.0,
                count * 1000.0 / static_cast<double>(std::max<qint64>(elapsedMs, 1)), peak, rss, heap,
                heap * 1024.0 * 1024.0 / count, target.maxBacklog, TUIThread::kDefaultCapacity,
                static_cast<long long>(longestGap));
    std::fflush(stdout);
    // The connection is destroyed before the updater is terminated, because its effects still hand
    // lines to the updater.
    connection->setClosing();
    connection.reset();
    updater.Terminate();
    peer.kill();
    peer.waitForFinished();
    // A run passes only if all lines arrived and they are in order.
    return ordered && target.added == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used unless the caller chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QFont korean = QApplication::font();
    // The CJK family comes first, with the default family as the fallback, for the Korean text.
    korean.setFamilies({QStringLiteral("Noto Sans CJK KR"), korean.family()});
    QApplication::setFont(korean);
    const QStringList args = QApplication::arguments().mid(1);
    if (!args.isEmpty()) {
        // With an argument, one flood runs in this process; a non-numeric count becomes 0.
        return runFlood(args[0].toInt());
    }
    int failed = 0;
    // Each count runs in a fresh child of this same binary with its output forwarded, so every run
    // starts from the same heap.
    for (const int count : {1000, 10000, 50000}) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        one.start(QApplication::applicationFilePath(), {QString::number(count)});
        // A child that does not finish or that exits non-zero adds one failure.
        failed += one.waitForFinished(-1) && one.exitCode() == 0 ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
