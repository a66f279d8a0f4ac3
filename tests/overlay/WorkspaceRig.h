#pragma once

#include "ChatPanelStandIn.h"
#include "RecordingEffects.h"
#include "ScaledDisplayRun.h"
#include "TestSession.h"
#include "capture/ScreenScale.h"
#include "capture/platform/DesktopServicesX11.h"
#include "chat/TfrmChat.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayWorkspace.h"
#include "overlay/SideMenu.h"
#include "overlay/WindowDrag.h"

#include <QGroupBox>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <memory>
#include <utility>

namespace pelmo::test {

/// The overlay's workspace as the main window builds it, over `capture` on the run's display at
/// its scale: a frameless window at `origin` showing the picture, its base entry and side panels.
struct WorkspaceRig {
    WorkspaceRig(QImage picture, QPoint origin) : capture(std::move(picture)) {
        window.setGeometry(origin.x(), origin.y(), capture.width() - 15, capture.height() - 35);
        new QVBoxLayout(&settings);
        new QVBoxLayout(&debug);
        view.showPicture(testSession.session.ScreenCapture.Bitmap());
        workspace->addBaseEntry();
        workspace->sideMenu->placePanels(capture.width());
    }
    ~WorkspaceRig() {
        // As the main window does: the panel goes while what it uses is still there.
        delete workspace->frmChat1;
    }
    WorkspaceRig(const WorkspaceRig&) = delete;
    WorkspaceRig& operator=(const WorkspaceRig&) = delete;
    WorkspaceRig(WorkspaceRig&&) = delete;
    WorkspaceRig& operator=(WorkspaceRig&&) = delete;

    static int scalePercent() {
        return GetScreenScalePercent(*DesktopServicesX11::open(QByteArray::fromStdString(testDisplay()->name())));
    }

    QImage capture;
    TestSession testSession{capture};
    int scale = testSession.session.ScreenScalePercent = scalePercent();
    RecordingEffects effects;
    ClientSession::Attachment attachment = testSession.session.attachWindow(effects);
    QWidget window{nullptr, Qt::Window | Qt::FramelessWindowHint};
    DrawingState drawing;
    ChatServicesStandIn chat{drawing};
    OverlayView view{window};
    WindowDrag drag{window};
    QWidget settings;
    QGroupBox debug;
    std::unique_ptr<OverlayWorkspace> workspace = std::make_unique<OverlayWorkspace>(
        window, *view.imgView,
        std::array<QWidget*, 4>{view.SidebarTop, view.SidebarBottom, view.SidebarLeft, view.SidebarRight}, drag,
        testSession.session, attachment.connection(), settings, debug, chat.services);
};

} // namespace pelmo::test
