// What happens while the main window starts: the connection opens as soon as the work program is
// known, so the server is answered while the work program is brought to the front and captured,
// and a step that needs the window (the knowledge display) waits until the window has its picture.
#include "KnowledgeRecords.h"
#include "ScriptedPeer.h"
#include "capture/platform/DesktopServicesNull.h"
#include "overlay/TfrmMain.h"
#include "overlay/UiWaiter.h"
#include "protocol/WireCodec.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

bool processUntil(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, static_cast<int>(std::chrono::milliseconds(kDeadline).count()));
}

std::string line(const TQuestion& q) { return encodeQuestion(q) + "\r\n"; }

TQuestion versionCheck(const QString& expected) {
    TQuestion check;
    check.FRequest = rqVersionCheck;
    check.FPrivateID = 4242;
    check.FFileVersion = expected;
    return check;
}

/// A desktop with one work program (handle 1) covering `screen` at the origin, in front until a
/// window is brought to the front, and the overlay wherever it is put. `atFirstPause` runs in the
/// capture sequence's first pause, before the picture is taken.
class StartupDesktop final : public DesktopServicesNull {
public:
    static constexpr WindowHandle kWork = 1;
    static constexpr WindowHandle kOverlay = 2;

    explicit StartupDesktop(QImage screen) : m_screen(std::move(screen)) {}

    WindowHandle findWindow(const QString& title) override {
        if (title == QStringLiteral("접수")) {
            return kWork;
        }
        return title == QString::fromUtf8(TfrmMain::kCaption) ? kOverlay : 0;
    }
    std::optional<ScreenRect> windowRect(WindowHandle window) override {
        if (window == kWork) {
            return ScreenRect{0, 0, m_screen.width(), m_screen.height()};
        }
        return ScreenRect{0, 0, m_screen.width() - 15, m_screen.height() - 35};
    }
    WindowHandle foregroundWindow() override { return m_foreground; }
    bool setForegroundWindow(WindowHandle window) override {
        m_foreground = window;
        return true;
    }
    std::optional<QImage> copyScreen(const ScreenRect& area) override {
        ++captures;
        return m_screen.copy(area.left, area.top, area.width(), area.height());
    }
    void sleep(int /*milliseconds*/) override {
        if (atFirstPause) {
            std::exchange(atFirstPause, nullptr)();
        }
    }

    std::function<void()> atFirstPause;
    int captures = 0;

private:
    QImage m_screen;
    WindowHandle m_foreground = kWork;
};

/// A real session in a temporary folder whose config points at a loopback peer, on a
/// StartupDesktop showing a picture of noise.
class StartupOrder : public ::testing::Test {
protected:
    StartupOrder() {
        QFile config(dir.path() + "/config.ini");
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("[Server]\nPort=%1\n").arg(peer.port()).toUtf8());
        config.close();
        StartupInputs inputs;
        inputs.executablePath = dir.path() + "/orvane-pelmo"; // no version record: the own version is empty
        inputs.configPath = dir.path() + "/config.ini";
        auto owned = std::make_unique<StartupDesktop>(screen);
        desktop = owned.get();
        inputs.desktop = std::move(owned);
        session = std::make_unique<ClientSession>(std::move(inputs));
    }

    bool logHas(const QString& text) const { return !session->Log.lines().filter(text).isEmpty(); }

    const QImage screen = absentFragment(400, 300, 7);
    QTemporaryDir dir;
    ScriptedPeer peer;
    StartupDesktop* desktop = nullptr;
    std::unique_ptr<ClientSession> session;
};

TEST_F(StartupOrder, TheVersionReplyGoesOutBeforeTheWorkProgramIsCaptured) {
    std::optional<std::string> reply;
    desktop->atFirstPause = [&] {
        EXPECT_EQ(desktop->captures, 0);
        if (processUntil([&] { return peer.acceptCount() == 1; })) {
            peer.send(line(versionCheck({})));
            reply = peer.nextLine(kDeadline);
        }
    };
    TfrmMain window(*session);

    ASSERT_TRUE(reply) << "no line reached the server before the capture";
    const TQuestion answer = decodeQuestion(*reply);
    EXPECT_EQ(answer.FRequest, rqVersionOk);
    EXPECT_EQ(answer.FWorkPage, QStringLiteral("0811"));
    EXPECT_EQ(answer.FPrivateID, 4242);
    EXPECT_GE(desktop->captures, 1);
    // The connection made during start-up is the one kept: showing the window opens no second one.
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(peer.acceptCount(), 1);
}

TEST_F(StartupOrder, KnowledgeThatArrivesBeforeThePictureIsSearchedOnThePicture) {
    const QRect where(120, 80, 60, 40);
    const QString box = storedBox(where, screen.copy(where));
    desktop->atFirstPause = [&] {
        if (!processUntil([&] { return peer.acceptCount() == 1; })) {
            return;
        }
        TQuestion end;
        end.FRequest = rqKnowledgeEnd;
        peer.send(line(versionCheck({})) + line(knowledgeQuestion(31, {box})) +
                  line(knowledgeConversation(31, QStringLiteral("답변"))) + line(end));
        // The reader has everything it needs before the picture exists, and is held back.
        processUntil([&] { return logHas(QStringLiteral("the knowledge display waits for the end of start-up")); });
    };
    TfrmMain window(*session);
    window.show();

    // The first box's place as found on the picture; -1 until the display step stored it.
    const auto foundAt = [&] {
        const auto question = session->Questions.questionAt(0);
        return question ? QPointF(question->FFirstLeft, question->FFirstTop) : QPointF(-1, -1);
    };
    EXPECT_TRUE(processUntil([&] { return foundAt() == QPointF(where.topLeft()); }))
        << "found at " << foundAt().x() << "," << foundAt().y() << "; log:\n"
        << session->Log.lines().join('\n').toStdString();
}

TEST_F(StartupOrder, AnUpdateHandOffDuringStartUpStillSaysGoodbyeToTheServer) {
    // An updater lies beside the client, so the hand-off closes at once (without one the user is
    // first told whom to ask).
    QFile updater(dir.filePath(QStringLiteral("AutoUpdate.exe")));
    ASSERT_TRUE(updater.open(QIODevice::WriteOnly));
    updater.write("#!/bin/sh\nexit 0\n");
    updater.close();
    ASSERT_TRUE(updater.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    desktop->atFirstPause = [&] {
        if (processUntil([&] { return peer.acceptCount() == 1; })) {
            peer.send(line(versionCheck(QStringLiteral("9.9.9.9"))));
            processUntil([&] { return session->terminationRequested(); });
        }
    };
    TfrmMain window(*session);
    ASSERT_TRUE(session->terminationRequested());
    EXPECT_EQ(desktop->captures, 0) << "start-up stops before the capture";

    window.close(); // as main does when start-up ended the client
    const std::optional<std::string> goodbye = peer.nextLine(kDeadline);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(decodeQuestion(*goodbye).FRequest, rqDisconnect);
}

// The gate under the knowledge display's wait: a held call is not even queued, so the events that
// start-up lets run cannot run it.
TEST(UiWaiterHold, AHeldCallRunsOnlyAfterResumeAndACancelReleasesIt) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "resumed");
        UiWaiter waiter;
        std::promise<void> heldBack;
        waiter.hold([&heldBack] { heldBack.set_value(); });
        std::atomic<bool> ran{false};
        std::atomic<bool> released{false};
        std::atomic<bool> wasCancelled{false};
        std::thread reader([&] {
            try {
                waiter.run<bool>([&ran] { return ran = true; });
            } catch (const UiWaitCancelled&) {
                wasCancelled = true;
            }
            released = true;
        });
        EXPECT_EQ(heldBack.get_future().wait_for(kDeadline), std::future_status::ready);
        QCoreApplication::processEvents();
        EXPECT_FALSE(ran);
        if (cancel) {
            waiter.cancel();
        } else {
            waiter.resume();
        }
        EXPECT_TRUE(processUntil([&] { return released.load(); }));
        reader.join();
        EXPECT_EQ(ran, !cancel);
        EXPECT_EQ(wasCancelled, cancel);
    }
}

} // namespace
} // namespace pelmo::test
