// A help server that sits on half a line for a whole minute. Its own program, and not a threaded
// one: the minute is the fault itself, and only the sanitizer lanes that need it pay for it.
#include "HostilePeer.h"
#include "ServerConnectionFixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

constexpr std::chrono::milliseconds kStall = 60s;
constexpr std::int32_t kShown = 40;

/// The known question kShown and its private ID, then an answer to it: all a server sends.
std::string knownQuestionThen(const std::string& answer) {
    return knownQuestionLines(kShown) + line(privateIdAnswer(kShown)) + answer;
}

TEST_F(ServerConnectionTest, AServerThatStallsAMinuteInTheMiddleOfALineKeepsTheConnectionAndTheLineArrivesWhole) {
    TQuestion answer;
    answer.FRequest = rqAnswer;
    answer.FPrivateID = kShown;
    answer.FContext = QStringLiteral("after a minute");
    const std::string answerLine = line(answer);
    const std::string greeting = knownQuestionThen(answerLine);
    HostilePeer server(HostilePeer::Behaviour::PauseInGreeting, greeting,
                       {greeting.size() - answerLine.size() / 2, kStall});
    registry.idRequests().requested();
    start(settingsFor(server.port()));
    ASSERT_TRUE(waitFor([&] { return registry.currentPrivateId() == kShown; })) << "the lines before the stall";
    QElapsedTimer stalled;
    stalled.start();

    // The window's heartbeat while the server sits on half a line; the test waits on it.
    const auto bubbles = [&] { return effects.events().filter("bubble left: "); };
    QEventLoop loop;
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    qint64 longestGap = 0;
    bool droppedMeanwhile = false;
    bool bubbleFromHalfALine = false;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceBeat.restart());
        droppedMeanwhile = droppedMeanwhile || !connection->isConnected();
        const bool resumed = server.resumed(); // read first: the bubble can only follow it
        if (!bubbles().isEmpty()) {
            bubbleFromHalfALine = !resumed;
            loop.quit();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    heartbeat.start(20);
    deadline.start(kStall + 60s);
    loop.exec();
    heartbeat.stop();

    ASSERT_EQ(bubbles(), QStringList{"bubble left: after a minute"}) << "the line never arrived whole";
    EXPECT_FALSE(bubbleFromHalfALine);
    EXPECT_GE(stalled.elapsed(), kStall.count() - 1000) << "the server did not stall";
    EXPECT_LT(longestGap, 1000) << "the event loop stood still for " << longestGap << " ms";
    EXPECT_FALSE(droppedMeanwhile);
    EXPECT_TRUE(connection->isConnected());
    EXPECT_EQ(server.acceptCount(), 1) << "the client reconnected";
    EXPECT_EQ(registry.questionAt(1)->FContext, "after a minute");

    // The log: one connection, the pause noted, then the line whole with its length.
    const QStringList lines = log.lines();
    EXPECT_EQ(log.countStartingWith("[TfrmMain.IdTCPClientDisconnected] "), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(">CONNECTED!$")).size(), 1);
    const QString whole = QString::fromStdString(answerLine).trimmed();
    const auto entry = std::find_if(lines.begin(), lines.end(), [&](const QString& logged) {
        return logged.startsWith("[SERVER] - ") &&
               logged.endsWith(QStringLiteral(">%1, %2").arg(whole.size()).arg(whole));
    });
    ASSERT_NE(entry, lines.end()) << lines.join('\n').toStdString();
    ASSERT_NE(entry, lines.begin());
    EXPECT_TRUE(QRegularExpression(R"(^\[CLIENT\] - the server paused (59|6\d) s in the middle of the next line$)")
                    .match(*(entry - 1))
                    .hasMatch())
        << (entry - 1)->toStdString();
}

} // namespace
} // namespace pelmo::test
