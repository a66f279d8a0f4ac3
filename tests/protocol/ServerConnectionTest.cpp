/*
 * Drives a ServerConnection against peers on loopback and checks what it logs, reports, stores and
 * sends. Each test builds the session through the fixture's start(), which also enables the
 * connect timer, then polls with waitFor while the event loop runs, so the client's work happens
 * during the wait. sync() sends a private-ID answer and waits for it to be taken; that marks the
 * point where everything sent earlier has been handled. The tests cover line framing and limits,
 * bad lines that drop the link, reconnection pacing, send-outcome reports, closing against stalled
 * servers or a blocked lookup, and ordering across sender threads.
 */
#include "HostilePeer.h"
#include "ServerConnectionFixture.h"
#include "common/TextCodec.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

namespace pelmo::test {
namespace {

TEST_F(ServerConnectionTest, ConnectsLogsLinesAndSendsTheClearedRequestByteForByte) {
    start();
    ASSERT_TRUE(accepted(1));
    ASSERT_TRUE(waitFor([&] { return log.countStartingWith("[CLIENT] - ") == 1; }));
    // The client's first log line is its own connection line, with the direction marker before the
    // text.
    EXPECT_TRUE(log.lines().first().startsWith("[CLIENT] - >")) << log.lines().first().toStdString();
    EXPECT_TRUE(log.lines().first().endsWith(">CONNECTED!"));

    EXPECT_TRUE(connection->btnRqPrivateIDClick());
    EXPECT_EQ(effects.events(), QStringList({"clear chat view"}));
    // The exact bytes fix the key order, the default values of a cleared request and the CR LF
    // that ends it.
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
    // A server line is logged as its byte length, a comma, a space and then the text exactly as
    // received.
    EXPECT_TRUE(logged.endsWith(QStringLiteral(">%1, %2").arg(answer.size()).arg(QString::fromStdString(answer))));

    EXPECT_TRUE(connection->btnRqClearClick());
    // The clear request is checked only by its request code, not byte for byte.
    const auto clear = peer.nextLine(5s);
    ASSERT_TRUE(clear);
    EXPECT_EQ(decodeQuestion(*clear).FRequest, rqClearKnowledge);
}

TEST_F(ServerConnectionTest, BadLinesDropTheConnectionAndTheClientComesBack) {
    // A 100 ms retry keeps the reconnection after each dropped line short.
    start(100ms);
    ASSERT_TRUE(accepted(1));
    // Non-JSON text, an empty line, an object holding a byte that is never valid UTF-8, and an
    // array instead of an object.
    const std::string badLines[] = {"garbage\r\n", "\r\n", "{\"writer\":\"\xff\"}\n", "[1]\n"};
    int accepts = 1;
    for (const std::string& bad : badLines) {
        peer.send(bad);
        // accepts starts at 1, so the k-th bad line must bring the accept count to k + 1, and sync
        // uses markers 1002 to 1005, one new value per reconnection.
        ASSERT_TRUE(accepted(++accepts)) << bad;
        sync(1000 + accepts);
    }
    // Each bad line was logged with its length before the connection was dropped.
    EXPECT_GE(log.countStartingWith("[TfrmMain.IdTCPClientDisconnected] "), 4);
    // "garbage" has 7 bytes, so its log line ends in ">7, garbage" after a time ending in hh:mm.
    EXPECT_EQ(log.lines().filter(QRegularExpression(R"(^\[SERVER\] - >.* \d\d:\d\d>7, garbage$)")).size(), 1);
    // The empty line is logged with length 0 and nothing after the comma.
    EXPECT_EQ(log.lines().filter(QRegularExpression(R"(^\[SERVER\] - >.*>0, $)")).size(), 1);
    const std::lock_guard lock(reportMutex);
    // Each of the four bad lines gives exactly one error report, none more.
    EXPECT_EQ(reports.filter("[TfrmMain.IdThreadComponentRun] Error: ").size(), 4);
}

TEST_F(ServerConnectionTest, AServerThatClosesInTheMiddleOfALineLosesOnlyThatLineAndTheClientComesBack) {
    start();
    ASSERT_TRUE(accepted(1));
    peer.send(knownQuestionLines(30));
    sync(30); // the question shown is the known one
    TQuestion record;
    record.FPrivateID = 30;
    record.FRequest = rqAnswer;
    record.FContext = "whole";
    const std::string whole = line(record);
    record.FContext = "cut short";
    const std::string cut = line(record);
    // Half of the second line never reaches its CR LF, so the client holds an unfinished line when
    // the peer closes.
    peer.send(whole + cut.substr(0, cut.size() / 2));
    ASSERT_TRUE(waitFor([&] { return !effects.events().filter("bubble left: ").isEmpty(); }));
    peer.closeConnection();
    // A connection that lived is followed by an immediate reconnection, not the 5 s rhythm.
    ASSERT_TRUE(waitFor([&] { return peer.acceptCount() == 2; }, 4s)) << "no prompt reconnection";
    sync(31);
    // Only the whole line became a bubble; the half line produced none, even after the
    // reconnection.
    EXPECT_EQ(effects.events().filter("bubble left: "), QStringList{"bubble left: whole"});
    ASSERT_EQ(registry.questionCount(), 2U);
    // Index 1 is question 30's conversation slot, which the whole answer filled.
    EXPECT_EQ(registry.questionAt(1)->FContext, "whole") << "the half line stored nothing";
    // One lost connection is logged once.
    EXPECT_EQ(log.countStartingWith("[TfrmMain.IdTCPClientDisconnected] "), 1) << log.lines().join('\n').toStdString();
}

TEST_F(ServerConnectionTest, AServerThatStallsInTheMiddleOfALineNeverHoldsUpTheWindowAndTheLineArrivesWhole) {
    start();
    ASSERT_TRUE(accepted(1));
    peer.send(knownQuestionLines(40));
    sync(40);
    TQuestion record;
    record.FPrivateID = 40;
    record.FRequest = rqAnswer;
    record.FContext = "after the stall";
    const std::string answer = line(record);
    // The first half of the line carries no line end, so the client must wait for the rest.
    peer.send(answer.substr(0, answer.size() / 2));

    // The window's heartbeat while the server sits on half a line.
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    qint64 longestGap = 0;
    QTimer heartbeat;
    // restart() returns the milliseconds since the previous tick, so longestGap is the longest
    // time the loop went without running this 20 ms timer.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    heartbeat.start(20);
    // A condition that is never true makes waitFor just run the event loop for the full 3 s.
    waitFor([] { return false; }, 3s);
    EXPECT_TRUE(effects.events().filter("bubble left: ").isEmpty());
    peer.send(answer.substr(answer.size() / 2));
    EXPECT_TRUE(waitFor([&] { return !effects.events().filter("bubble left: ").isEmpty(); }));
    heartbeat.stop();
    // A gap under a second shows that waiting for the rest of the line never blocked the loop
    // thread.
    EXPECT_LT(longestGap, 1000) << "the event loop stood still for " << longestGap << " ms";
    EXPECT_EQ(effects.events().filter("bubble left: "), QStringList{"bubble left: after the stall"});
    // A stall alone does not drop the connection.
    EXPECT_EQ(peer.acceptCount(), 1);
}

TEST_F(ServerConnectionTest, AServerThatRestartsBetweenTheTwoRecordsOfAQuestionGetsTheSecondOnItsNewConnection) {
    start();
    // The server accepts before the client has finished connecting.
    ASSERT_TRUE(waitFor([&] { return connection->isConnected(); }));
    TQuestion question;
    question.FRequest = rqNewQuestion;
    question.FPrivateID = 50;
    // The first record goes out on the first connection before the peer closes it.
    ASSERT_TRUE(connection->SendMsg(question));
    const auto first = peer.nextLine(10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(decodeQuestion(*first).FRequest, rqNewQuestion);
    peer.closeConnection(); // the server goes down and comes back before the chat line
    ASSERT_TRUE(accepted(2));
    ASSERT_TRUE(waitFor([&] { return connection->isConnected(); }));
    TQuestion chat;
    chat.FRequest = rqChat;
    chat.FPrivateID = 50;
    // The chat record is sent only after the client reports itself connected again, so it must
    // travel on the new connection.
    ASSERT_TRUE(connection->SendMsg(chat));
    const auto second = peer.nextLine(10s);
    ASSERT_TRUE(second) << "the chat line never reached the new connection";
    EXPECT_EQ(decodeQuestion(*second).FRequest, rqChat);
    EXPECT_EQ(decodeQuestion(*second).FPrivateID, 50);
}

TEST_F(ServerConnectionTest, UnknownCodeKeepsTheConnection) {
    start();
    ASSERT_TRUE(accepted(1));
    TQuestion unknown;
    // 12345 is a code the client does not handle; it must report it and go on reading.
    unknown.FRequest = 12345;
    peer.send(line(unknown));
    // sync proves lines after the unknown one are still handled on the same connection.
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
    // The server's own disconnect request ends the session from its side.
    peer.send(line(bye));
    ASSERT_TRUE(waitFor([&] { return !peer.clientConnected(); }));
    EXPECT_TRUE(waitFor([&] { return !connection->isConnected(); }));
    waitFor([] { return false; }, 1500ms); // five retry intervals
    EXPECT_EQ(peer.acceptCount(), 1);
    // No connect timer is running, so no reconnection is scheduled after a disconnect the server
    // asked for.
    EXPECT_FALSE(connection->isConnectTimerActive());
    EXPECT_EQ(log.countStartingWith("[TfrmMain.IdTCPClientDisconnected] "), 1);
}

TEST_F(ServerConnectionTest, DisconnectRequestGoesOutAndReadingStops) {
    start();
    ASSERT_TRUE(accepted(1));
    // sync sets the current private ID to 31, which the disconnect request must carry.
    sync(31);
    TQuestion current;
    current.FWriter = "stale";
    // The request sent is written back into current, replacing the stale writer, as the EXPECT_EQ
    // on current below checks.
    connection->btn_disconnectClick(current);
    const auto sent = peer.nextLine(5s);
    ASSERT_TRUE(sent);
    const TQuestion request = decodeQuestion(*sent);
    EXPECT_EQ(request.FRequest, rqDisconnect);
    EXPECT_EQ(request.FPrivateID, 31);
    // The field begins with the private ID and an underscore.
    EXPECT_TRUE(request.FBgSvFlNm.startsWith("31_"));
    EXPECT_EQ(current, request);
    // The line being waited for is still handled; then the loop ends.
    registry.idRequests().requested();
    peer.send(line(privateIdAnswer(32)));
    EXPECT_TRUE(waitFor([&] { return registry.currentPrivateId() == 32; }));
    registry.idRequests().requested();
    peer.send(line(privateIdAnswer(33)));
    // The answer sent after reading stopped is never taken, so the ID stays at 32.
    waitFor([] { return false; }, 500ms);
    EXPECT_EQ(registry.currentPrivateId(), 32);
}

TEST_F(ServerConnectionTest, SendWhileDisconnectedIsReportedToTheCallerAndLogged) {
    peer.stopListening();
    start();
    TQuestion q;
    // Nothing listens, so SendMsg fails at once and logs the default request code 0.
    EXPECT_FALSE(connection->SendMsg(q));
    EXPECT_EQ(log.countStartingWith("[TfrmMain.SendMsg] Error: request 0 not sent"), 1);
}

TEST_F(ServerConnectionTest, ALineCountsAsDeliveredOnlyWhenItsConnectionOutlivedItsGrace) {
    start();
    ASSERT_TRUE(waitFor([&] { return connection->isConnected(); }));
    std::atomic<int> delivered{0};
    std::atomic<int> lost{0};
    // Any outcome other than Written counts as lost.
    const auto report = [&](SendOutcome outcome) { ++(outcome == SendOutcome::Written ? delivered : lost); };
    TQuestion chat;
    chat.FRequest = rqChat;
    ASSERT_TRUE(connection->SendMsg(chat, report));
    EXPECT_TRUE(waitFor([&] { return delivered == 1; })) << "a connection that stays up delivers";

    // The peer now reads and drops lines, so the second record leaves the client but is never
    // taken; the reset then ends its connection within its grace.
    peer.setDiscarding(true); // the server stops reading, then resets
    ASSERT_TRUE(connection->SendMsg(chat, report));
    ASSERT_TRUE(waitFor([&] { return peer.discardedLines() == 1; }));
    peer.resetConnection();
    EXPECT_TRUE(waitFor([&] { return lost == 1; }));
    EXPECT_EQ(delivered, 1);
    // The lost record is logged once, with the reason that its connection ended first.
    EXPECT_EQ(log.countStartingWith("[TfrmMain.SendMsg] Error: request 0 not sent: the connection ended before"), 1);
}

TEST_F(ServerConnectionTest, LongLinesArrivesWhole) {
    start();
    ASSERT_TRUE(accepted(1));
    TQuestion big;
    big.FRequest = rqKnowledge;
    big.FPrivateID = 9;
    // 50 Mi characters, 52,428,800 bytes, stays under the line limit even with the JSON around it.
    big.FContext = QString(50 * 1024 * 1024, QChar('A'));
    peer.send(line(big));
    ASSERT_TRUE(waitFor([&] { return registry.questionCount() == 2; }, 240s)); // with its conversation's place
    EXPECT_EQ(registry.questionAt(0)->FContext.size(), 50 * 1024 * 1024);
}

TEST_F(ServerConnectionTest, RefusedAttemptsBackOffAreSummarisedAndEndOnceTheServerListens) {
    peer.stopListening();
    // Retry 50 ms with a 200 ms ceiling, so the refused attempts come quickly enough to fill the
    // summaries within the time allowed.
    auto settings = settingsFor(peer.port(), 50ms);
    settings.retryCeiling = 200ms;
    start(settings);
    // Identical failures are written once, then counted: ten more make one line.
    ASSERT_TRUE(waitFor([&] { return log.lines().filter("repeated 10 more times").size() >= 2; }, 60s));
    EXPECT_EQ(log.countStartingWith("[TfrmMain.tmrConnectTimer] Error: "), 1);
    EXPECT_TRUE(waitFor([&] { return connection->isConnectTimerActive(); })); // waiting for the next attempt
    peer.listen();
    ASSERT_TRUE(accepted(1));
    ASSERT_TRUE(waitFor([&] { return connection->isConnected(); }));
    sync(5);
}

TEST_F(ServerConnectionTest, AFailedReconnectionFallsBackToTheConnectTimer) {
    start(200ms);
    ASSERT_TRUE(accepted(1));
    peer.stopListening();
    // The bad line drops the connection while nothing listens, so the prompt reconnection is
    // refused and pacing falls back to the connect timer.
    peer.send("garbage\n"); // drop, then the immediate reconnection is refused
    ASSERT_TRUE(waitFor([&] { return log.countStartingWith("[TfrmMain.tmrConnectTimer] Error: ") == 1; }));
    EXPECT_TRUE(waitFor([&] { return connection->isConnectTimerActive(); }));
    peer.listen();
    ASSERT_TRUE(accepted(2));
    sync(5);
}

// Peers that fail every connection the same way: the client reconnects at once after the first
// loss, then each attempt waits at least the retry interval, the wait doubling.
class MisbehavingPeerTest : public ServerConnectionTest,
                            public ::testing::WithParamInterface<HostilePeer::Behaviour> {};

TEST_P(MisbehavingPeerTest, ConnectionsArePacedInsteadOfStormed) {
    HostilePeer hostile(GetParam(), "220 mail.example.invalid ESMTP ready\r\n");
    // With a 300 ms retry, the backed-off gaps after the two prompt attempts are 0.3, 0.6 and 1.2
    // s.
    start(settingsFor(hostile.port(), 300ms));
    // Attempts: at once, at once again, then 0.3 s, 0.6 s and 1.2 s apart.
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(waitFor([&] { return hostile.acceptCount() >= 5; }, 60s));
    // One attempt beyond the five is allowed for the time the check itself takes.
    EXPECT_LE(hostile.acceptCount(), 6) << "connections storm";
    // The fifth accept cannot come before 0.3 + 0.6 + 1.2 = 2.1 s; 100 ms of slack gives 2000 ms.
    EXPECT_GE(sinceStart.elapsed(), 300 + 600 + 1200 - 100);
    // Failures must not fill the log: thirty lines at most for the whole run.
    EXPECT_LE(log.lines().size(), 30);
}

INSTANTIATE_TEST_SUITE_P(AcceptAndCloseOrBanner, MisbehavingPeerTest,
                         ::testing::Values(HostilePeer::Behaviour::CloseAtOnce, HostilePeer::Behaviour::Greet));

TEST_F(ServerConnectionTest, AKnowledgeRecordThatDoesNotReadIsSkippedAndTheConnectionStays) {
    start();
    ASSERT_TRUE(accepted(1));
    TQuestion check;
    check.FRequest = rqVersionCheck;
    check.FFileVersion = "1.0.0.95";
    std::string list = line(check);
    // ID 21 carries encoded text; ID 22 carries plain text that the decoder cannot read.
    for (const auto& [id, content] : {std::pair{21, EncodeText("fine")}, std::pair{22, QString("not packed text")}}) {
        TQuestion knowledge;
        knowledge.FRequest = rqKnowledge;
        knowledge.FPrivateID = id;
        knowledge.FContext = content;
        list += line(knowledge);
        knowledge.FContext = "conversation";
        list += line(knowledge);
    }
    TQuestion end;
    end.FRequest = rqKnowledgeEnd;
    list += line(end);
    peer.send(list);
    sync(5);
    EXPECT_EQ(peer.acceptCount(), 1);
    EXPECT_TRUE(connection->isConnected());
    // Only the readable record is searched for, under index 0.
    EXPECT_EQ(effects.events().filter(QRegularExpression("^search [0-9]+: ")), QStringList{"search 0: fine"});
    EXPECT_EQ(log.lines().filter("request 50000 for private ID 22 skipped").size(), 1);
    // Both pairs keep their two places in the registry, the skipped one included.
    EXPECT_EQ(registry.questionCount(), 4U);
}

TEST_F(ServerConnectionTest, TwoThousandKnownQuestionsAndTenThousandAnswersArriveWholeAndInOrder) {
    constexpr int kKnown = 2000;
    constexpr int kAnswers = 10000;
    constexpr std::int32_t kShown = 1500;
    start();
    ASSERT_TRUE(accepted(1));
    TQuestion check;
    check.FRequest = rqVersionCheck;
    check.FFileVersion = "1.0.0.95";
    std::string list = line(check);
    for (int id = 1; id <= kKnown; ++id) {
        TQuestion knowledge;
        knowledge.FRequest = rqKnowledge;
        knowledge.FPrivateID = id;
        knowledge.FContext = EncodeText(QStringLiteral("question %1").arg(id));
        list += line(knowledge);
        knowledge.FRequest = rqKnowledge2;
        knowledge.FContext = QStringLiteral("conversation %1").arg(id);
        list += line(knowledge);
    }
    TQuestion end;
    end.FRequest = rqKnowledgeEnd;
    list += line(end);
    // The question shown is one of the known ones; under a sanitizer the list takes a while.
    list += line(privateIdAnswer(kShown));
    // The answer is only taken after a request, so the request is registered before the list goes
    // out.
    registry.idRequests().requested();
    peer.send(list);
    ASSERT_TRUE(waitFor([&] { return registry.currentPrivateId() == kShown; }, 180s)) << "the list was not handled";
    ASSERT_EQ(registry.privateIdCount(), static_cast<std::size_t>(kKnown));
    ASSERT_EQ(registry.questionCount(), static_cast<std::size_t>(2 * kKnown));
    for (int k = 0; k < kKnown; ++k) {
        // Pair k sits at indices 2k and 2k + 1; the loop stops at the first misplaced pair so one
        // fault gives one failure.
        if (registry.privateIdAt(k) != k + 1 || registry.questionAt(2 * k)->FPrivateID != k + 1 ||
            registry.questionAt(2 * k + 1)->FContext != QStringLiteral("conversation %1").arg(k + 1)) {
            ADD_FAILURE() << "pair " << k << " is out of place";
            break;
        }
    }
    // Every known question is searched for, and the display step runs once.
    EXPECT_EQ(effects.events().filter(QRegularExpression("^search [0-9]+: ")).size(), kKnown);
    EXPECT_EQ(effects.events().filter("show knowledge").size(), 1);

    // As fast as the peer can write: every answer becomes one bubble, in order.
    std::string answers;
    for (int i = 0; i < kAnswers; ++i) {
        TQuestion answer;
        answer.FRequest = rqAnswer;
        answer.FPrivateID = kShown;
        answer.FContext = QStringLiteral("answer %1").arg(i);
        answers += line(answer);
    }
    peer.send(answers);
    ASSERT_TRUE(waitFor([&] { return effects.events().filter("bubble left: ").size() >= kAnswers; }, 300s))
        << effects.events().filter("bubble left: ").size() << " bubbles";
    const QStringList bubbles = effects.events().filter("bubble left: ");
    ASSERT_EQ(bubbles.size(), kAnswers);
    for (int i = 0; i < kAnswers; ++i) {
        if (bubbles[i] != QStringLiteral("bubble left: answer %1").arg(i)) {
            ADD_FAILURE() << "bubble " << i << " is " << bubbles[i].toStdString();
            break;
        }
    }
    // Question 1500's conversation slot is index 2 × 1499 + 1 = 2999, and it holds the last
    // answer, "answer 9999".
    EXPECT_EQ(registry.questionAt(2 * (kShown - 1) + 1)->FContext, QStringLiteral("answer %1").arg(kAnswers - 1));
    EXPECT_EQ(peer.acceptCount(), 1);
    EXPECT_TRUE(connection->isConnected());
}

TEST_F(ServerConnectionTest, ALineWithoutEndIsRefusedAtTheLimit) {
    start(100ms);
    ASSERT_TRUE(accepted(1));
    // The peer writes from its own thread, so the test thread is free to run the event loop while
    // the oversized data goes out.
    std::thread sender([&] { peer.send(std::string(kMaxLineBytes + 2, 'A')); });
    ASSERT_TRUE(waitFor([&] { return log.lines().filter("longer than the limit of 64 MiB").size() == 1; }, 120s));
    // The refused data is never logged as a server line.
    EXPECT_EQ(log.countStartingWith("[SERVER] - "), 0);
    ASSERT_TRUE(accepted(2)); // a bad line: dropped, then a paced reconnection
    // The sender is joined only after the reconnection, once the client has stopped taking the old
    // stream.
    sender.join();
    sync(6);
}

// Records and their reports, as the chat panel hands them over.
struct SendTally {
    std::mutex mutex;
    // A count other than 1 for any record shows a report lost or doubled.
    std::map<int, int> reports; ///< record number -> reports received
    int written = 0;
    int notSent = 0;
    SendReport reportFor(int number) {
        // Each callback is bound to one record number; the mutex guards the counts against reports
        // arriving from other threads.
        return [this, number](SendOutcome outcome) {
            const std::lock_guard lock(mutex);
            ++reports[number];
            (outcome == SendOutcome::Written ? written : notSent)++;
        };
    }
    int total() {
        const std::lock_guard lock(mutex);
        return written + notSent;
    }
};

TEST_F(ServerConnectionTest, AServerThatStopsReadingNeverHoldsUpTheCallerAndItsRecordsAreReportedUnsent) {
    HostilePeer stalled(HostilePeer::Behaviour::Stall);
    auto settings = settingsFor(stalled.port());
    // The write stall is shortened to 1 s so the stalled link is dropped within the test's waits.
    settings.writeStall = 1s;
    start(settings);
    ASSERT_TRUE(waitFor([&] { return connection->isConnected(); }));
    SendTally tally;
    int handedOver = 0;
    for (int i = 0; i < 40; ++i) { // 40 MiB: far more than the socket buffers hold
        TQuestion q;
        q.FRequest = rqChat;
        q.FContext = QString(1 << 20, QChar('A'));
        // SendMsg may refuse some records once the link has broken; handedOver counts those it
        // took.
        handedOver += connection->SendMsg(q, tally.reportFor(i)) ? 1 : 0;
    }
    EXPECT_GT(handedOver, 0); // the stall may break the link while records are still being handed over
    // All 40 records must be reported, refused or not, and each exactly once.
    ASSERT_TRUE(waitFor([&] { return tally.total() == 40; }, 60s));
    EXPECT_GT(tally.notSent, 0);
    EXPECT_EQ(tally.reports.size(), 40U);
    for (const auto& [number, count] : tally.reports) {
        EXPECT_EQ(count, 1) << "record " << number;
    }
    EXPECT_GE(log.lines().filter("the connection is dropped: the server took nothing for 1 s").size(), 1);
    // Each unsent record has exactly one log line.
    EXPECT_EQ(log.lines().filter("[TfrmMain.SendMsg] Error: request 0 not sent").size(), tally.notSent);
    EXPECT_TRUE(waitFor([&] { return stalled.acceptCount() >= 2; })); // the link that lived is made again
}

TEST_F(ServerConnectionTest, ClosingWithAStalledServerEndsAndReportsWhatDidNotGoOut) {
    HostilePeer stalled(HostilePeer::Behaviour::Stall);
    // The default write stall is left in place, so only closing can end the stalled writes in
    // time.
    start(settingsFor(stalled.port())); // the write time-out is far away: closing must not wait for it
    ASSERT_TRUE(waitFor([&] { return connection->isConnected(); }));
    SendTally tally;
    for (int i = 0; i < 16; ++i) {
        TQuestion q;
        q.FContext = QString(1 << 20, QChar('A'));
        connection->SendMsg(q, tally.reportFor(i));
    }
    closeAsTheWindowDoes();
    // The count is checked right after closing without waiting, so closing returns only once all
    // 16 records have been reported.
    EXPECT_EQ(tally.total(), 16);
    EXPECT_GT(tally.notSent, 0);
    EXPECT_EQ(log.lines().filter("[TfrmMain.SendMsg] Error: request 30000 not sent").size(), 1);
}

TEST_F(ServerConnectionTest, ClosingWhileTheReaderIsAnsweringIsSafe) {
    // Version checks keep the reader answering while closing waits for the answers to go out to
    // a server that takes none of them.
    TQuestion check;
    check.FRequest = rqVersionCheck;
    check.FFileVersion = "1.0.0.95";
    std::string checks;
    // 50000 version checks keep the reader answering long enough for closing to start in the
    // middle.
    for (int i = 0; i < 50000; ++i) {
        checks += line(check);
    }
    HostilePeer stalled(HostilePeer::Behaviour::GreetThenStall, checks);
    start(settingsFor(stalled.port()));
    ASSERT_TRUE(waitFor([&] { return log.countStartingWith("[SERVER] - ") >= 100; }));
    closeAsTheWindowDoes();
    // Closing stopped the reader before it had handled all the checks.
    EXPECT_LT(log.countStartingWith("[SERVER] - "), 50000);
}

TEST_F(ServerConnectionTest, ClosingDuringASlowNameLookupDoesNotWaitForIt) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool released = false;
        bool finished = false;
    };
    // A shared pointer keeps the lookup state alive for the resolver, which may still be blocked
    // after the session is gone.
    auto lookup = std::make_shared<Lookup>();
    auto settings = settingsFor(peer.port());
    settings.endpoint.host = "help-server.invalid";
    settings.resolve = [lookup](const std::string&, std::uint16_t) -> std::vector<asio::ip::tcp::endpoint> {
        std::unique_lock lock(lookup->mutex);
        lookup->started = true;
        lookup->changed.notify_all();
        // The resolver stays blocked until the test releases it, then fails, so closing can only
        // finish in time by not waiting for it.
        lookup->changed.wait(lock, [&] { return lookup->released; });
        lookup->finished = true;
        lookup->changed.notify_all();
        throw std::runtime_error("no such host");
    };
    start(settings);
    ASSERT_TRUE(waitFor([&] {
        const std::lock_guard lock(lookup->mutex);
        return lookup->started;
    }));
    closeAsTheWindowDoes();
    std::unique_lock lock(lookup->mutex);
    // The lookup is still blocked, so closing did not wait for it.
    EXPECT_FALSE(lookup->finished) << "closing waited for the name lookup";
    lookup->released = true;
    lookup->changed.notify_all();
    // The resolver is released and awaited so it ends before the test does.
    EXPECT_TRUE(lookup->changed.wait_for(lock, 30s, [&] { return lookup->finished; }));
}

TEST_F(ServerConnectionTest, RecordsFromSeveralThreadsKeepEachThreadsOrder) {
    start();
    ASSERT_TRUE(accepted(1));
    SendTally tally;
    constexpr int kPerThread = 300;
    // Each thread tags its records with its own number as private ID and a running count as assign
    // ID; report numbers thread × 300 + i are unique across threads.
    auto sender = [&](int thread) {
        for (int i = 0; i < kPerThread; ++i) {
            TQuestion q;
            q.FRequest = rqChat;
            q.FPrivateID = thread;
            q.FAssignID = i;
            connection->SendMsg(q, tally.reportFor(thread * kPerThread + i));
        }
    };
    std::thread a(sender, 0);
    std::thread b(sender, 1);
    a.join();
    b.join();
    std::map<int, int> next;
    for (int received = 0; received < 2 * kPerThread; ++received) {
        const auto got = peer.nextLine(10s);
        ASSERT_TRUE(got);
        const TQuestion q = decodeQuestion(*got);
        // Records from the two threads may interleave, but each thread's assign IDs must arrive as
        // 0, 1, 2 and so on.
        ASSERT_EQ(q.FAssignID, next[q.FPrivateID]++) << "thread " << q.FPrivateID;
    }
    ASSERT_TRUE(waitFor([&] { return tally.total() == 2 * kPerThread; }));
    // On a connection that stays up, all 600 records report Written.
    EXPECT_EQ(tally.written, 2 * kPerThread);
}

} // namespace
} // namespace pelmo::test
