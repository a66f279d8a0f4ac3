#include "overlay/OverlayWorkspace.h"

#include "chat/ChatView.h"
#include "chat/TfrmChat.h"
#include "common/Rounding.h"
#include "overlay/OverlayView.h"
#include "overlay/SideMenu.h"
#include "overlay/StyleControls.h"
#include "overlay/WindowDrag.h"
#include "protocol/ServerConnection.h"

#include <QAction>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <algorithm>

namespace pelmo {

OverlayWorkspace::OverlayWorkspace(QWidget& window, PictureView& imgView, const std::array<QWidget*, 4>& frameBars,
                                   WindowDrag& drag, ClientSession& session, ServerConnection& connection,
                                   QWidget& drawingSettings, QGroupBox& debugGroup, ChatPanelServices& chat)
    : QObject(&window), drawing(chat.drawing), m_window(window), m_imgView(imgView), m_drag(drag), m_session(session),
      m_connection(connection), m_ui(session.ScreenScalePercent) {
    // The chat panel lies on the picture, so the box's coordinates are the panel's.
    const UiScale ui = m_ui;
    frmChat1 = new TfrmChat(chat, &imgView, ui);
    frmChat1->hide();
    editor = new OverlayEditor(imgView, *frmChat1, drawing, m_session.Log, *this, this);
    style = new StyleControls(editor->style(), ui, this);
    for (QWidget* bar : frameBars) {
        style->addColorFollower(bar);
    }

    sideMenu = new SideMenu(window, window,
                            {[this](QWidget* pressed, QPoint at) { m_drag.begin(pressed, at, Qt::LeftButton); },
                             [this] { m_window.close(); }},
                            ui, this);
    // The question-box options of the my-question panel.
    const StyleControlSet mine = style->addSet(sideMenu->cltpnlMy, QString(), true);
    auto* colorRow = new QWidget(sideMenu->cltpnlMy);
    auto* colorLayout = new QHBoxLayout(colorRow);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    colorLayout->addWidget(mine.color);
    colorLayout->addWidget(mine.swatch);
    colorLayout->addStretch();
    sideMenu->setField(SideMenu::Field::Color, colorRow);
    sideMenu->setField(SideMenu::Field::Corner, mine.edtRadius);
    sideMenu->setField(SideMenu::Field::Dash, mine.dash);
    sideMenu->setField(SideMenu::Field::Thickness, mine.thickness);

    // The drawing-settings panel keeps its own row of the same controls.
    auto* settingsRow = new QWidget(&drawingSettings);
    settingsRow->setObjectName(QStringLiteral("pnlDrawingStyle"));
    auto* settingsLayout = new QHBoxLayout(settingsRow);
    const StyleControlSet settings = style->addSet(settingsRow, QStringLiteral("2"), true);
    for (QWidget* w :
         {static_cast<QWidget*>(settings.color), settings.swatch, static_cast<QWidget*>(settings.edtRadius),
          static_cast<QWidget*>(settings.dash), static_cast<QWidget*>(settings.thickness)}) {
        settingsLayout->addWidget(w);
    }
    addToolButtons(*settingsRow, QStringLiteral("2"));
    if (drawingSettings.layout() != nullptr) {
        drawingSettings.layout()->addWidget(settingsRow);
    }

    // The drawing toolbar, never shown.
    tlbDrawing = new QWidget(&window);
    tlbDrawing->setObjectName(QStringLiteral("tlbDrawing"));
    auto* toolbarLayout = new QHBoxLayout(tlbDrawing);
    const StyleControlSet toolbar = style->addSet(tlbDrawing, QStringLiteral("3"), false);
    for (QWidget* w : {static_cast<QWidget*>(toolbar.color), toolbar.swatch, static_cast<QWidget*>(toolbar.edtRadius),
                       static_cast<QWidget*>(toolbar.dash), static_cast<QWidget*>(toolbar.thickness)}) {
        toolbarLayout->addWidget(w);
    }
    addToolButtons(*tlbDrawing, QStringLiteral("3"));
    tlbDrawing->hide();
    m_window.addAction(editor->actUndo());

    // Development buttons of the hidden "Debug" group.
    QLayout* debug = debugGroup.layout();
    auto addDebug = [&](const char* name, const char* caption) {
        auto* button = new QPushButton(QString::fromLatin1(caption), &debugGroup);
        button->setObjectName(QString::fromLatin1(name));
        if (debug != nullptr) {
            debug->addWidget(button);
        }
        return button;
    };
    connect(addDebug("btnDrawRect", "Draw Rect"), &QPushButton::clicked, editor, &OverlayEditor::btnDrawRectClick);
    addDebug("btnDrawBadge", "Draw Badge");
    addDebug("btnShowBadge", "ShowBadge");
    connect(addDebug("btnPrintDrawInfo", "PrintDrawInfo"), &QPushButton::clicked, this,
            &OverlayWorkspace::btnPrintDrawInfoClick);
    connect(addDebug("btnStrToDrawinfo", "strToDrawinfo"), &QPushButton::clicked, this,
            &OverlayWorkspace::btnStrToDrawinfoClick);
}

OverlayWorkspace::~OverlayWorkspace() {
    // The editor points into `drawing`, which may die before the QObject children do.
    delete editor;
    editor = nullptr;
}

void OverlayWorkspace::addToolButtons(QWidget& parent, const QString& suffix) {
    auto* btnNew = new QPushButton(QStringLiteral("새질문"), &parent);
    btnNew->setObjectName(QStringLiteral("btnNew") + suffix);
    connect(btnNew, &QPushButton::clicked, editor, &OverlayEditor::btnNewClick);
    auto* undo = new QToolButton(&parent);
    undo->setObjectName(QStringLiteral("btnUndo") + suffix);
    undo->setDefaultAction(editor->actUndo());
    undo->setToolTip(QStringLiteral("실행 취소"));
    if (parent.layout() != nullptr) {
        parent.layout()->addWidget(btnNew);
        parent.layout()->addWidget(undo);
    }
}

void OverlayWorkspace::emptyDrawList() { drawing.DrawList.clear(); }

void OverlayWorkspace::addBaseEntry() {
    editor->resetToCapture();
    editor->CreateDrawInfo();
}

void OverlayWorkspace::showChatFrame() {
    placeChatFrame();
    frmChat1->show();
    frmChat1->raise();
}

void OverlayWorkspace::showChatFrame(const TQuestion& AQuestion) {
    placeChatFrame();
    frmChat1->ContextToChatMsg(QString::number(AQuestion.FPrivateID), AQuestion.FContext);
}

void OverlayWorkspace::placeChatFrame() {
    frmChat1->hide();
    const TRectF box = drawing.CurrentDrawInfo != nullptr ? drawing.CurrentDrawInfo->FMyRect : TRectF{};
    // The window shows less than the whole picture (it is narrower and shorter than the capture).
    const QRect shown = QRect(m_imgView.mapFrom(&m_window, QPoint(0, 0)), m_window.size()) & m_imgView.rect();
    // Each showing starts from the designed size: a panel shortened for one box is not for the next.
    frmChat1->setGeometry(chatPanelPlace(QRectF(QPointF(box.Left, box.Top), QPointF(box.Right, box.Bottom)),
                                         m_ui(QSize(TfrmChat::kChatViewWidth, TfrmChat::kDesignHeight)),
                                         m_ui(TfrmChat::kBarHeight + kLeastConversationHeight), shown));
}

QRect chatPanelPlace(const QRectF& box, const QSize& panel, int shortest, const QRect& shown) {
    const QSize size = panel.boundedTo(shown.size());
    const auto inside = [&](const QRect& at) { return shown.contains(at); };
    const auto clear = [&](const QRect& at) { return !QRectF(at).intersects(box); };
    const auto width = static_cast<qreal>(size.width());
    const auto height = static_cast<qreal>(size.height());
    const auto right = static_cast<qreal>(shown.x() + shown.width());
    const auto bottom = static_cast<qreal>(shown.y() + shown.height());
    const auto whole = [](qreal v) { return roundHalfEven(static_cast<float>(v)); };
    const int maxX = std::max(shown.x(), shown.x() + shown.width() - size.width());
    const int maxY = std::max(shown.y(), shown.y() + shown.height() - size.height());

    // The designed rules, against what the window shows: beside the box's left edge when the panel
    // fits, else flush with its right edge; below the box when it fits, else above it.
    const int x = whole(width + box.left() <= right ? box.left() : box.right() - width);
    const int below = whole(box.bottom() + 4);
    const int above = whole(box.top() - height - 4);
    const bool belowFits = height + box.bottom() <= bottom;
    const int nextToTop = std::clamp(whole(box.top()), shown.y(), maxY);
    // Where those rules would leave part of the panel outside the window, or cover the box, the
    // other side and then the box's flanks are tried.
    const QRect candidates[] = {{QPoint(x, belowFits ? below : above), size},
                                {QPoint(x, belowFits ? above : below), size},
                                {QPoint(whole(box.right() + 4), nextToTop), size},
                                {QPoint(whole(box.left() - 4 - width), nextToTop), size}};
    for (const QRect& at : candidates) {
        if (inside(at) && clear(at)) {
            return at;
        }
    }
    // A small window: the panel keeps its bar and gives up conversation lines to the larger room
    // below or above the box, so that the box it is about stays in sight.
    const int roomBelow = shown.y() + shown.height() - below;
    const int aboveEdge = whole(box.top() - 4);
    const int roomAbove = aboveEdge - shown.y();
    const int room = std::min(std::max(roomBelow, roomAbove), size.height());
    if (room >= shortest) {
        const int left = std::clamp(x, shown.x(), maxX);
        const QRect shortened = roomBelow >= roomAbove ? QRect(left, below, size.width(), room)
                                                       : QRect(left, aboveEdge - room, size.width(), room);
        if (inside(shortened) && clear(shortened)) {
            return shortened;
        }
    }
    // Nowhere without covering the box: the designed place, pulled into the window.
    return {QPoint(std::clamp(x, shown.x(), maxX), std::clamp(candidates[0].y(), shown.y(), maxY)), size};
}

void OverlayWorkspace::btnPrintDrawInfoClick() {
    if (drawing.CurrentDrawInfo != nullptr) {
        m_session.Log.addLog(drawing.CurrentDrawInfo->toJsonString());
    }
}

void OverlayWorkspace::btnStrToDrawinfoClick() {
    const QStringList lines = m_session.Log.lines();
    if (lines.isEmpty()) {
        return;
    }
    try {
        drawing.CurrentDrawInfo = editor->CreateDrawInfo(lines.last());
    } catch (const std::exception& error) {
        m_session.Log.addLog(QStringLiteral("[TfrmMain.btnStrToDrawinfoClick] Error: ") +
                             QString::fromUtf8(error.what()));
    }
}

QImage OverlayWorkspace::currentCapture() const { return m_session.ScreenCapture.Bitmap(); }

int OverlayWorkspace::screenScalePercent() const { return m_session.ScreenScalePercent; }

bool OverlayWorkspace::managerMode() const { return m_session.Fields.managerMode(); }

void OverlayWorkspace::showPicture(const QImage& picture) { m_imgView.setPicture(picture); }

void OverlayWorkspace::setBadgesVisible(bool visible) {
    // The numbered badges; tmsfmxbdgAlret is never shown.
    static const QRegularExpression badge(QStringLiteral("^tmsfmxbdg[0-9]+$"));
    for (QWidget* w : m_imgView.findChildren<QWidget*>(badge, Qt::FindDirectChildrenOnly)) {
        w->setVisible(visible);
    }
}

void OverlayWorkspace::requestPrivateId() { m_connection.btnRqPrivateIDClick(); }

bool OverlayWorkspace::sideMenuOpen() const { return sideMenu->columnShown(); }

void OverlayWorkspace::closeSideMenu() { sideMenu->btnMenuClick(); }

void OverlayWorkspace::startWindowDrag() { m_drag.begin(&m_imgView, QCursor::pos(), Qt::RightButton); }

} // namespace pelmo
