#include "overlay/OverlayWorkspace.h"

#include "common/Rounding.h"
#include "overlay/ChatPanelShell.h"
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

namespace pelmo {

OverlayWorkspace::OverlayWorkspace(QWidget& window, PictureView& imgView, const std::array<QWidget*, 4>& frameBars,
                                   WindowDrag& drag, ClientSession& session, ServerConnection& connection,
                                   QWidget& drawingSettings, QGroupBox& debugGroup)
    : QObject(&window), m_window(window), m_imgView(imgView), m_drag(drag), m_session(session),
      m_connection(connection) {
    // The chat panel lies on the picture, so the box's coordinates are the panel's.
    const UiScale ui(m_session.ScreenScalePercent);
    frmChat1 = new ChatPanelShell(&imgView, ui);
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
    // The editor points into `drawing`, a member that dies before the QObject children do.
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
    frmChat1->hide();
    frmChat1->resize(frmChat1->chatView()->width(), frmChat1->height());
    const TRectF box = drawing.CurrentDrawInfo != nullptr ? drawing.CurrentDrawInfo->FMyRect : TRectF{};
    const auto width = static_cast<float>(frmChat1->width());
    const auto height = static_cast<float>(frmChat1->height());
    const float x = width + box.Left <= static_cast<float>(m_imgView.width()) ? box.Left : box.Right - width;
    const float y =
        height + box.Bottom <= static_cast<float>(m_imgView.height()) ? box.Bottom + 4 : box.Top - height - 4;
    frmChat1->move(roundHalfEven(x), roundHalfEven(y));
    frmChat1->show();
    frmChat1->raise();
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
    static const QRegularExpression badge(QStringLiteral("^tmsfmxbdg"));
    for (QWidget* w : m_imgView.findChildren<QWidget*>(badge, Qt::FindDirectChildrenOnly)) {
        w->setVisible(visible);
    }
}

void OverlayWorkspace::requestPrivateId() { m_connection.btnRqPrivateIDClick(); }

bool OverlayWorkspace::sideMenuOpen() const { return sideMenu->columnShown(); }

void OverlayWorkspace::closeSideMenu() { sideMenu->btnMenuClick(); }

void OverlayWorkspace::startWindowDrag() { m_drag.begin(&m_imgView, QCursor::pos(), Qt::RightButton); }

} // namespace pelmo
