#include "protocol/ServerConnection.h"

#include "RecordingEffects.h"
#include "ScriptedPeer.h"
#include "common/ReportError.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

std::string line(const TQuestion& q) { return encodeQuestion(q) + "\r\n"; }

TQuestion privateIdAnswer(std::int32_t id) {
    TQuestion q;
    q.FRequest = rqPrivateId;
    q.FPrivateID = id;
    return q;
}

class ServerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousSink = installReportSink([this](const QString& message, const char*, int) {
            const std::lock_guard lock(reportMutex);
            reports << message;
        });
    }
    void TearDown() override {
        connection.reset();
        installReportSink(previousSink);
    }

    void start(std::chrono::milliseconds retry = 5000ms) {
        ServerConnection::Settings settings;
        settings.endpoint = {"127.0.0.1", peer.port()};
        settings.ownVersion = "1.0.0.95";
        settings.lastChatLine = [](const QString& content) { return content; };
        settings.retryInterval = retry;
        connection = std::make_unique<ServerConnection>(settings, registry, effects, log);
        connection->enableConnectTimer();
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return pumpUntil(done, timeout);
    }

    bool accepted(int count) {
        return waitFor([&] { return peer.acceptCount() >= count; });
    }

    // The client has handled everything sent so far once it has answered a request.
    void sync(std::int32_t marker) {
        peer.send(line(privateIdAnswer(marker)));
        ASSERT_TRUE(waitFor([&] { return registry.currentPrivateId() == marker; }));
    }

    ScriptedPeer peer;
    QuestionRegistry registry;
    RecordingEffects effects;
    MemoryLog log;
    std::unique_ptr<ServerConnection> connection;
    std::mutex reportMutex;
    QStringList reports;
    ReportSink previousSink;
};

TEST_F(ServerConnectionTest, ConnectsLogsLinesAndSendsTheClearedRequestByteForByte) {
    start();
    ASSERT_TRUE(accepted(1));
    ASSERT_TRUE(waitFor([&] { return log.countStartingWith("[CLIENT] - ") == 1; }));
    EXPECT_TRUE(log.lines().first().startsWith("[CLIENT] - >")) << log.lines().first().toStdString();
    EXPECT_TRUE(log.lines().first().endsWith(">CONNECTED!"));

    EXPECT_TRUE(connection->btnRqPrivateIDClick());
    EXPECT_EQ(effects.events(), QStringList({"clear chat view"}));
    EXPECT_EQ(peer.nextLine(5s),
              R"({"writer":"","workPage":"","numberUsers":0,"request":60000,"bgSvFlNm":"","context":"",)"
              R"("fileVersion":"","privateID":-1,"alertLeft":0,"alertTop":0,"firstLeft":-1,"firstTop":-1,)"
              R"("firstRight":-1,"firstBottom":-1,"assignID":0,"deleteKnlg":false,"firstTime":true})"
              "\r\n");

    const std::string answer = encodeQuestion(privateIdAnswer(4711));
    peer.send(answer + "\n"); // LF alone ends a line as well as CR LF
    ASSERT_TRUE(waitFor([&] { return registry.currentPrivateId() == 4711; }));
    const QString logged = log.lines().last();
    EXPECT_TRUE(logged.startsWith("[SERVER] - >"));
    EXPECT_TRUE(logged.endsWith(QStringLiteral(">%1, %2").arg(answer.size()).arg(QString::fromStdString(answer))));

    EXPECT_TRUE(connection->btnRqClearClick());
    const auto clear = peer.nextLine(5s);
    ASSERT_TRUE(clear);
    EXPECT_EQ(decodeQuestion(*clear).FRequest, rqClearKnowledge);
}

TEST_F(ServerConnectionTest, BadLinesToggleTheConnectionAndTheClientComesBack) {
    start();
    ASSERT_TRUE(accepted(1));
    const std::string badLines[] = {"garbage\r\n", "\r\n", "{\"writer\":\"\xff\"}\n", "[1]\n"};
    int accepts = 1;
    for (const std::string& bad : badLines) {
        peer.send(bad);
        ASSERT_TRUE(accepted(++accepts)) << bad;
        sync(1000 + accepts);
    }
    // Each bad line was logged with its length before the connection was dropped.
    EXPECT_GE(log.countStartingWith("[TfrmMain.IdTCPClientDisconnected] "), 4);
    EXPECT_EQ(log.lines().filter(QRegularExpression(R"(^\[SERVER\] - >.* \d\d:\d\d>7, garbage$)")).size(), 1);
    EXPECT_EQ(log.lines().filter(QRegularExpression(R"(^\[SERVER\] - >.*>0, $)")).size(), 1);
    const std::lock_guard lock(reportMutex);
    EXPECT_EQ(reports.filter("[TfrmMain.IdThreadComponentRun] Error: ").size(), 8); // drop, then reconnect
}

TEST_F(ServerConnectionTest, UnknownCodeKeepsTheConnection) {
    start();
    ASSERT_TRUE(accepted(1));
    TQuestion unknown;
    unknown.FRequest = 12345;
    peer.send(line(unknown));
    sync(77);
    EXPECT_EQ(peer.acceptCount(), 1);
    const std::lock_guard lock(reportMutex);
    EXPECT_EQ(reports, QStringList({"This message is not defined! from server :)"}));
}

TEST_F(ServerConnectionTest, DisconnectFromTheServerEndsReadingWithoutReconnecting) {
    start(300ms);
    ASSERT_TRUE(accepted(1));
    TQuestion bye;
    bye.FRequest = rqDisconnect;
    peer.send(line(bye));
    ASSERT_TRUE(waitFor([&] { return !peer.clientConnected(); }));
    EXPECT_TRUE(waitFor([&] { return !connection->isConnected(); }));
    waitFor([] { return false; }, 1500ms); // five retry intervals
    EXPECT_EQ(peer.acceptCount(), 1);
    EXPECT_FALSE(connection->isConnectTimerActive());
    EXPECT_EQ(log.countStartingWith("[TfrmMain.IdTCPClientDisconnected] "), 1);
}

TEST_F(ServerConnectionTest, DisconnectRequestGoesOutAndReadingStops) {
    start();
    ASSERT_TRUE(accepted(1));
    sync(31);
    TQuestion current;
    current.FWriter = "stale";
    connection->btn_disconnectClick(current);
    const auto sent = peer.nextLine(5s);
    ASSERT_TRUE(sent);
    const TQuestion request = decodeQuestion(*sent);
    EXPECT_EQ(request.FRequest, rqDisconnect);
    EXPECT_EQ(request.FPrivateID, 31);
    EXPECT_TRUE(request.FBgSvFlNm.startsWith("31_"));
    EXPECT_EQ(current, request);
    // The line being waited for is still handled; then the loop ends.
    peer.send(line(privateIdAnswer(32)));
    EXPECT_TRUE(waitFor([&] { return registry.currentPrivateId() == 32; }));
    peer.send(line(privateIdAnswer(33)));
    waitFor([] { return false; }, 500ms);
    EXPECT_EQ(registry.currentPrivateId(), 32);
}

TEST_F(ServerConnectionTest, SendWhileDisconnectedIsReportedToTheCallerAndLogged) {
    peer.stopListening();
    start();
    TQuestion q;
    EXPECT_FALSE(connection->SendMsg(q));
    EXPECT_EQ(log.countStartingWith("[TfrmMain.SendMsg] Error: request 0 not sent"), 1);
}

TEST_F(ServerConnectionTest, LongLinesArrivesWhole) {
    start();
    ASSERT_TRUE(accepted(1));
    TQuestion big;
    big.FRequest = rqKnowledge;
    big.FPrivateID = 9;
    big.FContext = QString(50 * 1024 * 1024, QChar('A'));
    peer.send(line(big));
    ASSERT_TRUE(waitFor([&] { return registry.questionCount() == 1; }, 60s));
    EXPECT_EQ(registry.questionAt(0)->FContext.size(), 50 * 1024 * 1024);
}

TEST_F(ServerConnectionTest, FailedReconnectionFallsBackToTheRetryTimer) {
    start(300ms);
    ASSERT_TRUE(accepted(1));
    peer.stopListening();
    peer.send("garbage\n"); // drop, then the reconnection is refused
    ASSERT_TRUE(waitFor([&] { return log.countStartingWith("[TfrmMain.tmrConnectTimer] Error: ") >= 3; }));
    peer.listen();
    ASSERT_TRUE(accepted(2));
    sync(5);
}

TEST_F(ServerConnectionTest, RefusedForTwentySecondsThenConnectsWhileTheEventLoopRuns) {
    peer.stopListening();
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    heartbeat.start(20);
    start();
    waitFor([] { return false; }, 20s);
    const int failures = log.countStartingWith("[TfrmMain.tmrConnectTimer] Error: ");
    EXPECT_GE(failures, 4);
    EXPECT_LE(failures, 5);
    QElapsedTimer sinceListen;
    peer.listen();
    sinceListen.start();
    ASSERT_TRUE(waitFor([&] { return connection->isConnected(); }, 10s));
    EXPECT_LT(sinceListen.elapsed(), 5500);
    EXPECT_LT(longestGap, 500) << "the event loop stalled";
}

} // namespace
} // namespace pelmo::test
