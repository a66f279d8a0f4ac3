/*
 * Builds, around the TestSession's ClientSession, the window parts the knowledge display needs,
 * with a ReceiveDispatcher in front so that records dispatched to it reach the real effects,
 * workspace and display. Members are built in declaration order and destroyed in reverse, so the
 * link, log and services outlive the window, and effects exists before the attachment and
 * workspace that use it.
 */
#pragma once

#include "TestSession.h"
#include "chat/ChatContent.h"
#include "chat/ChatPanelServices.h"
#include "overlay/KnowledgeDisplay.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayWorkspace.h"
#include "overlay/WindowDrag.h"
#include "overlay/WindowEffects.h"
#include "protocol/ReceiveDispatcher.h"

#include <QGroupBox>
#include <QVBoxLayout>

namespace pelmo::bench {

// Reports every send as done without sending anything or calling the report, and disconnecting
// does nothing, so nothing leaves the process.
class QuietLink final : public LinkControl {
public:
    bool SendMsg(TQuestion&, SendReport) override { return true; }
    void stopReadingAndDisconnect() override {}
};

class NullLog final : public LogSink {
public:
    void addLog(const QString&) override {}
};

/// The main window's parts that the knowledge display uses, on the session's capture (1920x1080),
/// with the real dispatcher in front of them.
struct KnowledgeWindow {
    // The session reference is declared first, so it is bound before the default initializers
    // below read it; the body runs only after every member exists.
    explicit KnowledgeWindow(test::TestSession& test) : session(test.session) {
        new QVBoxLayout(&settings);
        new QVBoxLayout(&debug);
        window.resize(1920, 1080);
        view.showPicture(session.ScreenCapture.Bitmap());
        workspace.addBaseEntry();
        effects.attachKnowledge(display);
    }
    // Runs before any member is destroyed, so the effects release their waits while the display,
    // workspace and dispatcher still exist.
    ~KnowledgeWindow() { effects.releaseWaits(); }
    KnowledgeWindow(const KnowledgeWindow&) = delete;
    KnowledgeWindow& operator=(const KnowledgeWindow&) = delete;
    KnowledgeWindow(KnowledgeWindow&&) = delete;
    KnowledgeWindow& operator=(KnowledgeWindow&&) = delete;

    ClientSession& session;
    // Before the window: the chat panel inside it uses them until it goes.
    QuietLink link;
    NullLog log;
    ChatPanelServices services{link,
                               session.Questions,
                               session.Drawing,
                               session.Transfers,
                               session.desktop(),
                               log,
                               {},
                               {},
                               [] { return QStringLiteral("홍길동"); },
                               [] { return QStringLiteral("0811"); },
                               [this] { return session.ScreenCapture.Bitmap(); },
                               {},
                               [] { return false; },
                               {}};
    QWidget window;
    WindowEffects effects{window, session};
    // Needs effects already built, which its earlier declaration ensures; the workspace below is
    // given this attachment's connection.
    ClientSession::Attachment attachment = session.attachWindow(effects);
    OverlayView view{window};
    WindowDrag drag{window};
    QWidget settings;
    QGroupBox debug;
    OverlayWorkspace workspace{
        window,   *view.imgView, {view.SidebarTop, view.SidebarBottom, view.SidebarLeft, view.SidebarRight},
        drag,     session,       attachment.connection(),
        settings, debug,         services};
    KnowledgeDisplay display{session, workspace, *view.imgView};
    ReceiveDispatcher dispatcher{session.Questions, effects, link, log, "1.0.0.95", GetLastMsg};
};

} // namespace pelmo::bench
