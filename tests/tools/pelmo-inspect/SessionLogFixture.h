#pragma once

// A session log written the client's way: lines received over a real loopback connection by the
// client's link, logged by its session log, with the other lines a session leaves.
#include "ClientMade.h"
#include "ScriptedPeer.h"
#include "app/SessionLog.h"
#include "protocol/ServerLink.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace pelmo::inspect::test {

inline constexpr QRgb kBoxColour = 0xFF00008B;

/// Polls a condition that another thread makes true; the deadline only bounds a failure.
inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// A session log written by the client's own link and session log. The peer and the link are
/// gone when the log is saved, so a test may start programs from a single thread afterwards.
class SessionLogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Log/User")));
        capture = patternPicture(700, 500, 9);
        box = editorBox(100, 120, 260, 230, kBoxColour, 0);
        box.FBitmap = capture.copy(100, 120, 160, 110); // the fragment inside the box, as the editor cuts it
    }

    /// A session log of a question's knowledge and its answer, received over a real connection
    /// and written by the client's session log, with the other lines a session leaves.
    QString writeSessionLog(const std::vector<std::string>& extraLines = {}) {
        pelmo::test::ScriptedPeer peer;
        SessionLog log(dir.path() + QStringLiteral("/Log/User/"));
        log.addLog(QStringLiteral("[TfrmMain.FormCreate] ScreenScalePercent=100"));

        std::vector<std::string> lines;
        TDrawInfo known = box;
        known.FFirstTime = true;
        lines.push_back(encodeQuestion(panelRecord(rqKnowledge, 17, MakeChatContent(known))));
        known.AddMsg(QStringLiteral("u김철수>오후 02:05>접수 화면에서 저장이 안 됩니다, 왜 그렇죠?"));
        lines.push_back(encodeQuestion(panelRecord(rqKnowledge2, 17, MakeChatContent(known))));
        known.AddMsg(QStringLiteral("s상담원>오후 02:07>네 > 확인해 보겠습니다."));
        lines.push_back(encodeQuestion(panelRecord(rqAnswer, 17, MakeChatContent(known))));
        lines.insert(lines.end(), extraLines.begin(), extraLines.end());

        std::mutex mutex;
        std::size_t received = 0;
        ServerLink link({"127.0.0.1", peer.port()}, log,
                        {[&](std::string_view) {
                             const std::lock_guard lock(mutex);
                             ++received;
                         },
                         [](ServerLink::Clock::time_point) {}},
                        ServerLink::Timing{});
        EXPECT_TRUE(link.startConnecting());
        // The peer sends on the connection it has accepted, which may come after the link's connect.
        EXPECT_TRUE(waitFor([&] { return link.isConnected() && peer.acceptCount() > 0; })) << "no connection";
        std::string bytes;
        for (const std::string& line : lines) {
            bytes += line + "\r\n";
        }
        peer.send(bytes);
        EXPECT_TRUE(waitFor([&] {
            const std::lock_guard lock(mutex);
            return received == lines.size();
        })) << "not every line arrived";
        link.stopReadingAndDisconnect();

        // The box dump of the debug button: a text-encoded value over several log lines.
        TDrawInfo dumped = box;
        dumped.FFirstTime = false;
        dumped.AddMsg(QStringLiteral("u김철수>오전 09:00>덤프"));
        log.addLog(dumped.toJsonString());
        log.addLog(QStringLiteral("[TfrmMain.IdTCPClientDisconnected] "));
        return log.saveLog();
    }

    QTemporaryDir dir;
    QImage capture;
    TDrawInfo box;
};

} // namespace pelmo::inspect::test
