#include "overlay/TfrmMain.h"

#include "app/AppExceptionHandler.h"
#include "capture/ScreenScale.h"
#include "capture/WindowTitles.h"
#include "chat/TfrmChat.h"
#include "common/Rounding.h"
#include "overlay/CaptureSequence.h"
#include "overlay/KnowledgeDisplay.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayWorkspace.h"
#include "overlay/SideMenu.h"
#include "overlay/TitleComboBox.h"
#include "overlay/WindowDrag.h"
#include "protocol/ServerConnection.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace pelmo {

TfrmMain::TfrmMain(ClientSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_session(session), m_effects(*this, session),
      m_attachment(session.attachWindow(m_effects)), m_connection(m_attachment.connection()) {
    setWindowTitle(QString::fromUtf8(kCaption));
    // The connection opens during start-up; the knowledge display waits for the picture.
    m_effects.holdWaits();
    connect(&m_session, &ClientSession::terminating, this, &TfrmMain::sessionTerminating);
    makeChatServices();
    buildControls();
    // Answers reach the chat view through the updater thread, made once the panel exists.
    m_updater = std::make_unique<TUIThread>(*m_workspace->frmChat1, m_session.Log);
    m_effects.attachChat(*m_workspace->frmChat1, *m_updater, m_session.Drawing);
    m_effects.attachKnowledge(*m_knowledge);
    FormCreate();
    m_started = true;
    m_effects.resumeWaits();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::buildControls() {
    // The picture first, so every panel lies above it.
    m_view = new OverlayView(*this);
    // rndrctTopMouseDown: a left press on a frame bar drags the window. The overlay editor starts
    // the drag from a right press on the picture, the side menu from its strip and column.
    m_drag = new WindowDrag(*this);
    for (QWidget* bar : {m_view->SidebarTop, m_view->SidebarBottom, m_view->SidebarLeft, m_view->SidebarRight}) {
        m_drag->addHandle(bar, Qt::LeftButton);
    }

    // Settings controls that other panels place later; the ones the design keeps hidden stay so.
    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setToolTip(QStringLiteral("Orvane Pelmo( %s )"));
    lblTitle->hide();

    edtWorkPage = new QLineEdit(this);
    edtWorkPage->setObjectName(QStringLiteral("edtWorkPage"));
    edtWorkPage->setAccessibleName(QStringLiteral("업무 페이지"));
    edtWorkPage->hide();
    chkManager = new QCheckBox(this);
    chkManager->setObjectName(QStringLiteral("chkManager"));
    chkManager->setAccessibleName(QStringLiteral("관리자"));
    chkManager->hide();

    TMSFMXPanel1 = new QWidget(this);
    TMSFMXPanel1->setObjectName(QStringLiteral("TMSFMXPanel1"));
    TMSFMXPanel1->setWindowTitle(QStringLiteral("추가 정보"));
    auto* drawingSettings = new QVBoxLayout(TMSFMXPanel1);
    edtWriter = new QLineEdit(QString::fromUtf8(ClientSession::kDefaultWriterName), TMSFMXPanel1);
    edtWriter->setObjectName(QStringLiteral("edtWriter"));
    edtWriter->setAccessibleName(QStringLiteral("작성자"));
    edt2 = new QLineEdit(TMSFMXPanel1);
    edt2->setObjectName(QStringLiteral("edt2"));
    edt2->setAccessibleName(QStringLiteral("업무 페이지"));
    chk1 = new QCheckBox(QStringLiteral("Manager"), TMSFMXPanel1);
    chk1->setObjectName(QStringLiteral("chk1"));
    for (QWidget* w : {static_cast<QWidget*>(edtWriter), static_cast<QWidget*>(edt2), static_cast<QWidget*>(chk1)}) {
        drawingSettings->addWidget(w);
    }

    chkAdmin = new QCheckBox(this);
    chkAdmin->setObjectName(QStringLiteral("chkAdmin"));
    chkAdmin->setAccessibleName(QStringLiteral("관리자"));
    chkAdmin->hide();
    btnClearKM = new QPushButton(QStringLiteral("(초기화)"), this);
    btnClearKM->setObjectName(QStringLiteral("btnClearKM"));
    btnClearKM->setEnabled(false);
    btnClearKM->hide();

    grp1 = new QGroupBox(QStringLiteral("Debug"), this);
    grp1->setObjectName(QStringLiteral("grp1"));
    auto* debug = new QVBoxLayout(grp1);
    auto* btnScreenShot = new QPushButton(QStringLiteral("Capture"), grp1);
    btnScreenShot->setObjectName(QStringLiteral("btnScreenShot"));
    debug->addWidget(btnScreenShot);
    connect(btnScreenShot, &QPushButton::clicked, this, &TfrmMain::btnScreenShotClick);
    btnGetWinScale = new QPushButton(QStringLiteral("GetWinScale"), grp1);
    btnGetWinScale->setObjectName(QStringLiteral("btnGetWinScale"));
    debug->addWidget(btnGetWinScale);
    connect(btnGetWinScale, &QPushButton::clicked, this, &TfrmMain::btnGetWinScaleClick);

    mmoLog = new QPlainTextEdit(this);
    mmoLog->setObjectName(QStringLiteral("mmoLog"));
    mmoLog->setAccessibleName(QStringLiteral("로그"));
    mmoLog->setReadOnly(true);
    mmoLog->hide();

    // The editor, the style controls, the side menu and the chat panel's frame, above the rest.
    m_workspace = new OverlayWorkspace(
        *this, *m_view->imgView, {m_view->SidebarTop, m_view->SidebarBottom, m_view->SidebarLeft, m_view->SidebarRight},
        *m_drag, m_session, m_connection, *TMSFMXPanel1, *grp1, *m_chatServices);
    frmChat1 = m_workspace->frmChat1;
    m_knowledge = new KnowledgeDisplay(m_session, *m_workspace, *m_view->imgView, m_workspace);
    if (auto* btnShowBadge = grp1->findChild<QPushButton*>(QStringLiteral("btnShowBadge"))) {
        connect(btnShowBadge, &QPushButton::clicked, m_knowledge, &KnowledgeDisplay::btnShowBadgeClick);
    }
    buildMyPanel();

    tmrTerminate.setObjectName(QStringLiteral("tmrTerminate"));
    tmrTerminate.setInterval(2000);
    connect(&tmrTerminate, &QTimer::timeout, this, &TfrmMain::tmrTerminateTimer);
    connect(edtWorkPage, &QLineEdit::textChanged, this, &TfrmMain::edtWorkPageChange);
    connect(edt2, &QLineEdit::textChanged, this, &TfrmMain::edtWorkPageChange);
    connect(edtWriter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_session.Fields.setWriterField(text); });
    connect(chk1, &QCheckBox::toggled, this, &TfrmMain::chk1Change);
    connect(chkAdmin, &QCheckBox::toggled, this, &TfrmMain::chk24444Change);
    connect(btnClearKM, &QPushButton::clicked, this, [this] { m_connection.btnRqClearClick(); });
}

void TfrmMain::buildMyPanel() {
    // The writer name and the work-program box of the my-question panel, which the side menu makes.
    cltpnlMy = m_workspace->sideMenu->cltpnlMy;
    pnlPopupMenu = m_workspace->sideMenu->pnlPopupMenu;
    edtName = new QLineEdit(QString::fromUtf8(ClientSession::kDefaultWriterName), cltpnlMy);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->installEventFilter(this);
    m_workspace->sideMenu->setField(SideMenu::Field::Writer, edtName);
    cbbTargetProcessName = new TitleComboBox(cltpnlMy);
    cbbTargetProcessName->setObjectName(QStringLiteral("cbbTargetProcessName"));
    m_workspace->sideMenu->setField(SideMenu::Field::WorkProgram, cbbTargetProcessName);
    connect(cbbTargetProcessName, &TitleComboBox::Click, this, &TfrmMain::cbbTargetProcessNameClick);
    connect(cbbTargetProcessName, &TitleComboBox::ClosePopup, this, &TfrmMain::cbbTargetProcessNameClosePopup);
}

void TfrmMain::makeChatServices() {
    ClientSession& s = m_session;
    m_chatServices = std::make_unique<ChatPanelServices>(ChatPanelServices{
        m_connection, s.Questions, s.Drawing, s.Transfers, s.desktop(), s.Log, s.Folders.UserSaveDir,
        s.Folders.DownloadDir, [&s] { return s.WriterName; }, [&s] { return s.Fields.workPage(); },
        [&s] { return s.ScreenCapture.Bitmap(); }, [this] { m_knowledge->addNewBadge(); },
        [this] { return m_workspace->sideMenu->columnShown(); }, [this] { m_workspace->sideMenu->btnMenuClick(); }});
}

void TfrmMain::FormCreate() {
    // The session holds the settings, the folders, the log and the capture component already.
    edtName->setText(m_session.WriterName);
    FTargetName = m_session.settings().targetName;
    m_session.Fields.setWriterField(edtWriter->text());

    // Title and hidden panels; uncaught failures go to AppExceptionHandler (see main).
    formatTitle();
    TMSFMXPanel1->hide();
    grp1->hide();
    frmChat1->hide();
    m_captureSequence = std::make_unique<CaptureSequence>(*this, m_session, *m_view);

    // First capture and the layout that follows it. A failed capture skips the rest of the
    // start-up, as an error leaving the creation handler would; the window still opens.
    try {
        btnScreenShotClick();
    } catch (const std::exception& error) {
        m_session.Log.addLog(QStringLiteral("[TfrmMain.FormCreate] Error: ") + QString::fromUtf8(error.what()));
        AppExceptionHandler(error);
        return;
    }
    m_workspace->editor->setUndoLimit(1);
}

void TfrmMain::layOutAfterFirstCapture() {
    resize(std::max(0, roundHalfEven(m_view->imgView->width()) - 15),
           std::max(0, roundHalfEven(m_view->imgView->height()) - 35));
    m_workspace->sideMenu->placePanels(m_session.ScreenCapture.Bitmap().width());
    if (mmoLog->isVisible()) {
        resize(width(), height() + roundHalfEven(mmoLog->height()));
    }
}

void TfrmMain::btnScreenShotClick() {
    emptyDrawList();
    doCapture();
}

void TfrmMain::doCapture() {
    // The first capture lays the window out before it is first shown, so that it appears whole.
    // The version reply needs only the settings and the knowledge display waits for the picture,
    // so the connection opens as soon as the client knows it will run.
    CaptureSequence::StartupSteps steps;
    if (!m_started) {
        steps.targetChosen = [this] { openConnection(true); };
        steps.layOut = [this] { layOutAfterFirstCapture(); };
    }
    if (!m_captureSequence->run(FTargetName, steps)) {
        m_session.requestTermination();
        return;
    }
    CreateDrawInfo();
}

bool TfrmMain::ForceForeground(WindowHandle window) { return m_captureSequence->ForceForeground(window); }

void TfrmMain::emptyDrawList() { m_workspace->emptyDrawList(); }

void TfrmMain::CreateDrawInfo() { m_workspace->addBaseEntry(); }

void TfrmMain::sessionTerminating() {
    // During start-up the capture sequence stops at its next step and main runs the shutdown.
    if (m_started) {
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TfrmMain::btnGetWinScaleClick() {
    btnGetWinScale->setText(QString::number(GetScreenScalePercent(m_session.desktop())));
}

void TfrmMain::cbbTargetProcessNameClick() {
    const std::optional<QStringList> titles = WindowTitleList(m_session.desktop());
    if (!titles) {
        return;
    }
    const QSignalBlocker quiet(cbbTargetProcessName);
    cbbTargetProcessName->clear();
    cbbTargetProcessName->addItems(*titles);
    cbbTargetProcessName->setCurrentIndex(static_cast<int>(titles->indexOf(FTargetName)));
}

void TfrmMain::cbbTargetProcessNameClosePopup() {
    if (cbbTargetProcessName->currentIndex() < 0) {
        return;
    }
    // The title as listed: only the picker trims.
    FTargetName = cbbTargetProcessName->currentText();
    m_session.config().writeTargetName(FTargetName);
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmMain::FormShow() { openConnection(false); }

void TfrmMain::openConnection(bool atOnce) {
    if (m_connectionOpened) {
        return;
    }
    m_connectionOpened = true;
    if (atOnce) {
        m_connection.tmrConnectTimer(); // the first attempt; the timer takes the later ones
    } else {
        m_connection.enableConnectTimer();
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Start-up lets pending events run while it waits for the desktop; a close asked for then (the
    // update hand-off, say) would come before the window is shown and be undone by the showing.
    // It ends the client once start-up is over, through the normal shutdown.
    if (!m_started) {
        event->ignore();
        m_session.requestTermination();
        return;
    }
    // A client that never started connecting has nothing to disconnect and nothing to close;
    // one that did (start-up may end after it) says goodbye, shown or not.
    if (m_connectionOpened) {
        FormClose();
    }
    event->accept(); // hides the window; the last window closing ends the message loop
}

void TfrmMain::FormClose() {
    m_workspace->frmChat1->finishSendingBeforeClose(); // while the connection still takes lines
    m_session.ClosingFlag = true;
    m_connection.setClosing();
    m_connection.btn_disconnectClick(m_session.CurrentQuestion);
    tmrTerminate.start();
}

void TfrmMain::tmrTerminateTimer() {
    if (m_connection.isConnected()) {
        return;
    }
    tmrTerminate.stop();
    QCoreApplication::quit();
}

void TfrmMain::FormDestroy() {
    m_session.config().writeWriterName(edtName->text());
    m_updater->Terminate();   // a reader waiting to hand over a line goes on
    m_effects.releaseWaits(); // and so does a reader waiting for the knowledge display
    m_connection.close();     // stops and joins the reader before the panel it feeds goes
    m_updater.reset();
    m_session.Transfers.stop();
    // The chat panel and the editor use the chat services, which go before the window's children
    // do; the log and the boxes stay with the session, which outlives the window.
    delete m_workspace->frmChat1;
    frmChat1 = nullptr;
    delete m_workspace; // with the knowledge display
    m_workspace = nullptr;
    m_knowledge = nullptr;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtName) {
        if (event->type() == QEvent::KeyPress) {
            edtNameKeyDown();
        } else if (event->type() == QEvent::KeyRelease) {
            edtNameKeyUp();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::edtNameKeyDown() {
    // Any key, also one that types nothing, first removes a selected range.
    if (edtName->hasSelectedText()) {
        edtName->del();
    }
}

void TfrmMain::edtNameKeyUp() {
    formatTitle();
    m_session.WriterName = edtName->text();
}

void TfrmMain::formatTitle() { lblTitle->setText(lblTitle->toolTip().replace(QStringLiteral("%s"), edtName->text())); }

void TfrmMain::edtWorkPageChange() { m_session.Fields.setWorkPage(edtWorkPage->text()); }

void TfrmMain::chk1Change() {
    chkManager->setChecked(chk1->isChecked());
    m_session.Fields.setManagerMode(chk1->isChecked());
}

void TfrmMain::chk24444Change() {
    chkManager->setChecked(chkAdmin->isChecked());
    m_session.Fields.setManagerMode(chkAdmin->isChecked());
    btnClearKM->setEnabled(chkAdmin->isChecked());
}

} // namespace pelmo
