#pragma once

#include "annotation/DrawingState.h"
#include "app/ClientSession.h"
#include "chat/ChatPanelServices.h"
#include "common/UiScale.h"
#include "overlay/OverlayEditor.h"
#include "protocol/TQuestion.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <array>

class QGroupBox;

namespace pelmo {

class ServerConnection;
class TfrmChat;
class PictureView;
class SideMenu;
class StyleControls;
class WindowDrag;

/// Where the chat panel goes for a question box, and its size, in picture pixels, given the part
/// of the picture the window shows. The panel has its designed size `panel`, cut to `shown`: its
/// left edge on the box's left edge when it fits, else its right edge on the box's right edge; 4
/// pixels below the box when it fits, else 4 above. The whole panel stays inside `shown`, so the
/// message edit can always be reached, and does not cover the box: when those rules cannot manage
/// both, the other side of the box is tried, then the box's right and left flanks, then the larger
/// room below or above the box with the panel shortened to it (never below `shortest`). Only when
/// nothing of that works is the designed place pulled into `shown`, over the box.
QRect chatPanelPlace(const QRectF& box, const QSize& panel, int shortest, const QRect& shown);

/// The main window's editing parts wired together: the question-box editor on the picture, the
/// style controls in each of their places, the side menu with its panels and the chat panel.
/// The main window makes one and hands it the controls it owns and what the chat panel uses.
class OverlayWorkspace final : public QObject, private OverlayEditorHost {
    Q_OBJECT
public:
    /// `drawingSettings` is the drawing-settings panel; the debug buttons join `debugGroup`. The
    /// pictures come from the session's capture component; new questions ask `connection` for
    /// their private ID. The boxes the editor lays out are the chat panel's (`chat.drawing`).
    OverlayWorkspace(QWidget& window, PictureView& imgView, const std::array<QWidget*, 4>& frameBars, WindowDrag& drag,
                     ClientSession& session, ServerConnection& connection, QWidget& drawingSettings,
                     QGroupBox& debugGroup, ChatPanelServices& chat);
    ~OverlayWorkspace() override;
    OverlayWorkspace(const OverlayWorkspace&) = delete;
    OverlayWorkspace& operator=(const OverlayWorkspace&) = delete;
    OverlayWorkspace(OverlayWorkspace&&) = delete;
    OverlayWorkspace& operator=(OverlayWorkspace&&) = delete;

    /// The least of its conversation the chat panel keeps when it is shortened to fit beside a box.
    static constexpr int kLeastConversationHeight = 12;

    /// Places the chat panel next to CurrentDrawInfo's box (see chatPanelPlace) and shows it.
    void showChatFrame() override;
    /// Places the panel the same way and fills it with the conversation stored in `AQuestion`;
    /// the panel stays hidden. Throws ChatContentError when the conversation does not read.
    void showChatFrame(const TQuestion& AQuestion);

    /// Empties DrawList before a new capture.
    void emptyDrawList();
    /// After a capture: the capture becomes the saved picture and the base entry is made.
    void addBaseEntry();
    /// Debug buttons.
    void btnPrintDrawInfoClick();
    void btnStrToDrawinfoClick();

    DrawingState& drawing;
    TfrmChat* frmChat1 = nullptr;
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
    void placeChatFrame();

    QWidget& m_window;
    PictureView& m_imgView;
    WindowDrag& m_drag;
    ClientSession& m_session;
    ServerConnection& m_connection;
    UiScale m_ui; ///< the scale the chat panel and the side menu were built for
};

} // namespace pelmo
