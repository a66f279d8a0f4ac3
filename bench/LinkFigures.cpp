// The server session against a hostile or broken help server (bench/hostile_peer.py, a separate
// process so that its memory does not count): connections made, log files written, peak memory,
// the longest stall of the event loop and the time the orderly close takes.
//
// Usage: link_figures <behaviour> [seconds] [--send-kib N] [--broken-log]
#include "app/SessionLog.h"
#include "chat/ChatContent.h"
#include "protocol/QuestionRegistry.h"
#include "protocol/RequestCode.h"
#include "protocol/ServerConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace pelmo;
using namespace std::chrono_literals;

// The window's side of a dispatch step, reduced to what the figures need.
class CountingEffects final : public DispatchEffects {
public:
    bool managerMode() const override { return false; }
    QString writerFieldText() const override { return QStringLiteral("uBench"); }
    QString workPage() const override { return QStringLiteral("0811"); }
    void addChatBubble(ChatSide, const QString&) override {}
    void addAnswerToCurrentBox(const QString&) override {}
    void storeReceivedPicture(const QString&) override {}
    // Counts one badge per question and keeps the highest tag, under the same mutex the two
    // accessors take; questions tagged 4, 9 and 2 add 3 badges and raise the highest tag to 9. The
    // result holds one empty first-box entry per question.
    std::unique_ptr<KnowledgeFound> findKnowledge(const std::vector<KnowledgeQuestion>& questions, int) override {
        const std::lock_guard lock(m_mutex);
        for (const KnowledgeQuestion& q : questions) {
            ++badges;
            maxTag = std::max(maxTag, q.tag);
        }
        auto found = std::make_unique<KnowledgeFound>();
        found->firstBoxes.resize(questions.size());
        return found;
    }
    void showKnowledge(std::unique_ptr<KnowledgeFound>) override {}
    void handOffUpdate() override {}
    void clearChatView() override {}

    int badgeCount() const {
        const std::lock_guard lock(m_mutex);
        return badges;
    }
    int highestTag() const {
        const std::lock_guard lock(m_mutex);
        return maxTag;
    }

private:
    mutable std::mutex m_mutex;
    int badges = 0;
    // Stays -1 until a question is seen, so the printout shows highest_tag=-1 when no list
    // arrived.
    int maxTag = -1;
};

// Linux reports the peak in KiB; integer division turns 1,500,000 KiB into 1464 MiB.
long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Counts only *.log files directly in the folder, not in subfolders, writes their number to *files
// and returns their total size.
qint64 folderBytes(const QString& path, int* files) {
    qint64 bytes = 0;
    *files = 0;
    for (const QFileInfo& info : QDir(path).entryInfoList({"*.log"}, QDir::Files)) {
        bytes += info.size();
        ++*files;
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::cerr << "usage: link_figures <behaviour> [seconds] [--send-kib N] [--broken-log]\n";
        return 2;
    }
    const QString behaviour = args[0];
    // The second argument is the seconds unless it is a flag: "<behaviour> 30 --send-kib 64" gives
    // 30 s and 64 KiB per send, "<behaviour> --broken-log" gives 10 s.
    const int seconds = args.size() > 1 && !args[1].startsWith("--") ? args[1].toInt() : 10;
    const int sendKib = args.contains("--send-kib") ? args[args.indexOf("--send-kib") + 1].toInt() : 0;
    const bool brokenLog = args.contains("--broken-log");

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral("python3"), {QStringLiteral(PELMO_HOSTILE_PEER), behaviour});
    // Waits, up to 120 s per read, until the peer has printed a whole first line.
    while (!peer.canReadLine()) {
        if (!peer.waitForReadyRead(120000)) {
            std::cerr << "the peer did not start\n";
            return 1;
        }
    }
    const QByteArray portLine = peer.readLine().trimmed();
    // Skips the first five characters of that line, so a line "port 40123" gives port 40123.
    const auto port = static_cast<std::uint16_t>(portLine.mid(5).toUInt());
    int accepts = 0;
    // Counts each further output line that starts with "accept"; it runs on every output signal
    // and once directly before the run, for lines already buffered.
    const auto countAccepts = [&] {
        while (peer.canReadLine()) {
            accepts += peer.readLine().startsWith("accept") ? 1 : 0;
        }
    };
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, countAccepts);

    QTemporaryDir dir;
    // A log folder below a plain file cannot be made, as beside an installed executable.
    QFile blocker(dir.filePath("blocker"));
    blocker.open(QIODevice::WriteOnly);
    // With --broken-log the log folder would lie below the plain file just made, so it cannot be
    // created.
    const QString logDir = brokenLog ? dir.filePath("blocker/Log/User/") : dir.path() + "/";
    SessionLog log(logDir);
    QuestionRegistry registry;
    CountingEffects effects;

    ServerConnection::Settings settings;
    settings.endpoint = {"127.0.0.1", port};
    settings.ownVersion = QStringLiteral("1.0.0.95");
    settings.lastChatLine = GetLastMsg;
    // Held by a unique_ptr so that its destruction can be timed as part of the close.
    auto connection = std::make_unique<ServerConnection>(settings, registry, effects, log);

    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    QTimer heartbeat;
    // Each 10 ms tick records the time since the previous one; a loop blocked for 300 ms shows as
    // a gap of about 300 ms instead of 10.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    heartbeat.start(10);
    sinceBeat.start();

    int sendsOk = 0;
    int sendsRefused = 0;
    std::atomic<int> written{0};
    std::atomic<int> notSent{0};
    QTimer sender;
    if (sendKib > 0) {
        // Every 50 ms while connected, sends one chat record of sendKib × 1024 'A' characters;
        // --send-kib 64 queues 65536 characters 20 times a second. Calls refused at once and
        // outcomes reported later are counted apart.
        QObject::connect(&sender, &QTimer::timeout, [&] {
            if (!connection->isConnected()) {
                return;
            }
            TQuestion q;
            q.FRequest = rqChat;
            q.FContext = QString(sendKib * 1024, QChar('A'));
            const bool ok = connection->SendMsg(
                q, [&](SendOutcome outcome) { (outcome == SendOutcome::Written ? written : notSent)++; });
            (ok ? sendsOk : sendsRefused)++;
        });
        sender.start(50);
    }

    connection->enableConnectTimer();
    countAccepts();
    QElapsedTimer run;
    run.start();
    // Each pass processes events for at most about 10 ms, so the run ends close to the given
    // seconds.
    while (run.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    sender.stop();
    // Taken before the close so that the close's own stall does not count in ui_gap_ms.
    const qint64 gapWhileRunning = longestGap;

    // Closing as the window does it: closing flag, disconnect request, then the session goes.
    std::atomic<bool> closed{false};
    QElapsedTimer closing;
    closing.start();
    // Checks every 100 ms for up to 200 checks, so a close still running after 20 s prints its
    // line, kills the peer and ends the process with _exit(3), skipping destructors.
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !closed; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        if (!closed) {
            std::printf("behaviour=%s close_ms=>20000 (still closing; killed)\n", qPrintable(behaviour));
            std::fflush(stdout);
            peer.kill();
            _exit(3);
        }
    });
    TQuestion current;
    connection->setClosing();
    connection->btn_disconnectClick(current);
    // The measured close covers all three steps, the connection's destruction included.
    connection.reset();
    closed = true;
    const qint64 closeMs = closing.elapsed();
    watchdog.join();

    int logFiles = 0;
    // Nothing is counted under --broken-log, where the log folder could not be made.
    const qint64 logBytes = brokenLog ? 0 : folderBytes(dir.path(), &logFiles);
    QCoreApplication::processEvents();
    // per_10s scales accepts to ten seconds, so 42 accepts in 30 s give 14.0; log_mib divides
    // bytes by 2^20.
    std::printf("behaviour=%s seconds=%d accepts=%d per_10s=%.1f log_files=%d log_mib=%.1f log_lines_in_memory=%lld "
                "peak_rss_mib=%ld ui_gap_ms=%lld close_ms=%lld ids=%zu records=%zu badges=%d highest_tag=%d "
                "sends_ok=%d sends_refused=%d written=%d not_sent=%d\n",
                qPrintable(behaviour), seconds, accepts, accepts * 10.0 / seconds, logFiles,
                static_cast<double>(logBytes) / (1 << 20), static_cast<long long>(log.lines().size()), peakRssMiB(),
                static_cast<long long>(gapWhileRunning), static_cast<long long>(closeMs), registry.privateIdCount(),
                registry.questionCount(), effects.badgeCount(), effects.highestTag(), sendsOk, sendsRefused,
                written.load(), notSent.load());
    // When LINK_FIGURES_DUMP_LOG is set, prints at most the first 40 log lines, each cut to 200
    // characters.
    if (qEnvironmentVariableIsSet("LINK_FIGURES_DUMP_LOG")) {
        for (const QString& l : log.lines().mid(0, 40)) {
            std::printf("  log: %s\n", qPrintable(l.left(200)));
        }
    }
    peer.kill();
    peer.waitForFinished();
    return 0;
}
