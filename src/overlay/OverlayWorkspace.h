#pragma once

#include "annotation/DrawingState.h"
#include "app/ClientSession.h"
#include "overlay/OverlayEditor.h"

#include <QObject>

#include <array>

class QGroupBox;

namespace pelmo {

class ChatPanelShell;
class PictureView;
class ServerConnection;
class SideMenu;
class StyleControls;
class WindowDrag;

/// The main window's editing parts wired together: the question-box editor on the picture, the
/// style controls in each of their places, the side menu with its panels and the chat panel's
/// frame. The main window makes one and hands it the controls it owns.
class OverlayWorkspace final : public QObject, private OverlayEditorHost {
    Q_OBJECT
public:
    /// `drawingSettings` is the drawing-settings panel; the debug buttons join `debugGroup`. The
    /// pictures come from the session's capture component; new questions ask `connection` for
    /// their private ID.
    OverlayWorkspace(QWidget& window, PictureView& imgView, const std::array<QWidget*, 4>& frameBars, WindowDrag& drag,
                     ClientSession& session, ServerConnection& connection, QWidget& drawingSettings,
                     QGroupBox& debugGroup);
    ~OverlayWorkspace() override;
    OverlayWorkspace(const OverlayWorkspace&) = delete;
    OverlayWorkspace& operator=(const OverlayWorkspace&) = delete;
    OverlayWorkspace(OverlayWorkspace&&) = delete;
    OverlayWorkspace& operator=(OverlayWorkspace&&) = delete;

    /// Places the chat panel next to CurrentDrawInfo's box (beside it when it fits the picture,
    /// else flush with its right edge; below it, else above it, 4 pixels off) and shows it.
    void showChatFrame() override;

    /// Empties DrawList before a new capture.
    void emptyDrawList();
    /// After a capture: the capture becomes the saved picture and the base entry is made.
    void addBaseEntry();
    /// Debug buttons.
    void btnPrintDrawInfoClick();
    void btnStrToDrawinfoClick();

    DrawingState drawing;
    ChatPanelShell* frmChat1 = nullptr;
    OverlayEditor* editor = nullptr;
    StyleControls* style = nullptr;
    SideMenu* sideMenu = nullptr;
    QWidget* tlbDrawing = nullptr; ///< the hidden drawing toolbar

private:
    QImage currentCapture() const override;
    int screenScalePercent() const override;
    bool managerMode() const override;
    void showPicture(const QImage& picture) override;
    void setBadgesVisible(bool visible) override;
    void requestPrivateId() override;
    bool sideMenuOpen() const override;
    void closeSideMenu() override;
    void startWindowDrag() override;

    void addToolButtons(QWidget& parent, const QString& suffix);

    QWidget& m_window;
    PictureView& m_imgView;
    WindowDrag& m_drag;
    ClientSession& m_session;
    ServerConnection& m_connection;
};

} // namespace pelmo
