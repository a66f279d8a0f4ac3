#include "overlay/TfrmMain.h"

#include "app/UpdateHandOff.h"
#include "chat/ChatContent.h"
#include "common/Rounding.h"
#include "capture/ScreenScale.h"
#include "capture/WindowTitles.h"
#include "overlay/CaptureSequence.h"
#include "overlay/OverlayView.h"
#include "overlay/ChatPanelShell.h"
#include "overlay/OverlayWorkspace.h"
#include "overlay/SideMenu.h"
#include "overlay/TitleComboBox.h"
#include "overlay/WindowDrag.h"
#include "app/AppExceptionHandler.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <iostream>

namespace pelmo {

TfrmMain::TfrmMain(StartupInputs inputs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_desktop(std::move(inputs.desktop)),
      m_executablePath(std::move(inputs.executablePath)), m_config(std::move(inputs.configPath)) {
    setWindowTitle(QString::fromUtf8(kCaption));
    buildControls();
    FormCreate(inputs.arguments);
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
    edtWorkPage->hide();
    chkManager = new QCheckBox(this);
    chkManager->setObjectName(QStringLiteral("chkManager"));
    chkManager->hide();

    TMSFMXPanel1 = new QWidget(this);
    TMSFMXPanel1->setObjectName(QStringLiteral("TMSFMXPanel1"));
    TMSFMXPanel1->setWindowTitle(QStringLiteral("추가 정보"));
    auto* drawingSettings = new QVBoxLayout(TMSFMXPanel1);
    edtWriter = new QLineEdit(QString::fromUtf8(kDefaultWriterName), TMSFMXPanel1);
    edtWriter->setObjectName(QStringLiteral("edtWriter"));
    edt2 = new QLineEdit(TMSFMXPanel1);
    edt2->setObjectName(QStringLiteral("edt2"));
    chk1 = new QCheckBox(QStringLiteral("Manager"), TMSFMXPanel1);
    chk1->setObjectName(QStringLiteral("chk1"));
    for (QWidget* w : {static_cast<QWidget*>(edtWriter), static_cast<QWidget*>(edt2), static_cast<QWidget*>(chk1)}) {
        drawingSettings->addWidget(w);
    }

    chkAdmin = new QCheckBox(this);
    chkAdmin->setObjectName(QStringLiteral("chkAdmin"));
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
    mmoLog->setReadOnly(true);
    mmoLog->hide();

    // The editor, the style controls, the side menu and the chat panel's frame, above the rest.
    m_workspace = new OverlayWorkspace(
        *this, *m_view->imgView, {m_view->SidebarTop, m_view->SidebarBottom, m_view->SidebarLeft, m_view->SidebarRight},
        *m_drag, m_objects, *TMSFMXPanel1, *grp1,
        {[this] { return m_objects.ScreenCapture ? m_objects.ScreenCapture->Bitmap() : QImage(); },
         [this] { m_connection->btnRqPrivateIDClick(); }});
    frmChat1 = m_workspace->frmChat1;
    buildMyPanel();

    tmrTerminate.setObjectName(QStringLiteral("tmrTerminate"));
    tmrTerminate.setInterval(2000);
    connect(&tmrTerminate, &QTimer::timeout, this, &TfrmMain::tmrTerminateTimer);
    connect(edtWorkPage, &QLineEdit::textChanged, this, &TfrmMain::edtWorkPageChange);
    connect(edt2, &QLineEdit::textChanged, this, &TfrmMain::edtWorkPageChange);
    connect(edtWriter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_objects.Fields.setWriterField(text); });
    connect(chk1, &QCheckBox::toggled, this, &TfrmMain::chk1Change);
    connect(chkAdmin, &QCheckBox::toggled, this, &TfrmMain::chk24444Change);
    connect(btnClearKM, &QPushButton::clicked, this, [this] { m_connection->btnRqClearClick(); });
}

void TfrmMain::buildMyPanel() {
    // The writer name and the work-program box of the my-question panel, which the side menu makes.
    cltpnlMy = m_workspace->sideMenu->cltpnlMy;
    pnlPopupMenu = m_workspace->sideMenu->pnlPopupMenu;
    edtName = new QLineEdit(QString::fromUtf8(kDefaultWriterName), cltpnlMy);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->installEventFilter(this);
    m_workspace->sideMenu->setField(SideMenu::Field::Writer, edtName);
    cbbTargetProcessName = new TitleComboBox(cltpnlMy);
    cbbTargetProcessName->setObjectName(QStringLiteral("cbbTargetProcessName"));
    m_workspace->sideMenu->setField(SideMenu::Field::WorkProgram, cbbTargetProcessName);
    connect(cbbTargetProcessName, &TitleComboBox::Click, this, &TfrmMain::cbbTargetProcessNameClick);
    connect(cbbTargetProcessName, &TitleComboBox::ClosePopup, this, &TfrmMain::cbbTargetProcessNameClosePopup);
}

void TfrmMain::FormCreate(const QStringList& arguments) {
    // 1-2: the session's record, then settings from the command line or config.ini.
    m_objects.CurrentQuestion = TQuestion{};
    const StartupSettings settings =
        m_config.read(arguments, edtName->text(), m_objects.Fields.workPage());
    m_objects.Installation = settings.installation;
    edtName->setText(settings.writerName);
    m_objects.Fields.setWorkPage(settings.workPage);
    FTargetName = settings.targetName;
    m_objects.Fields.setWriterField(edtWriter->text());

    // 3-5: title, hidden panels; uncaught failures go to AppExceptionHandler (see main).
    formatTitle();
    TMSFMXPanel1->hide();
    grp1->hide();
    frmChat1->hide();

    // 6-9: scale, counters, the session objects and the server session.
    m_objects.ScreenScalePercent = GetScreenScalePercent(*m_desktop);
    m_objects.BadgeCounter = 0;
    m_objects.WriterName = edtName->text();

    // 10: folders beside the executable (or in the user's data folder); the log lives in the last one.
    m_objects.Folders = AppFolders::createBeside(QFileInfo(m_executablePath).absolutePath());
    m_objects.Log = std::make_unique<SessionLog>(m_objects.Folders.LogDir);
    if (!m_objects.Folders.note.isEmpty()) {
        m_objects.Log->addLog(m_objects.Folders.note);
    }
    m_objects.Log->addLog(QStringLiteral("[TfrmMain.FormCreate] ScreenScalePercent=%1").arg(m_objects.ScreenScalePercent));

    // 7: the capture component, pointed at a window later by the capture sequence.
    m_objects.ScreenCapture = std::make_unique<TScreenCapture>(*m_desktop);
    m_objects.ScreenCapture->setPixelFormat(QImage::Format_RGB32);
    m_objects.ScreenCapture->setScreenSourceType(ssWindow);
    m_objects.ScreenCapture->setWithCursor(false);
    m_captureSequence = std::make_unique<CaptureSequence>(*this, *m_desktop, *m_objects.ScreenCapture, m_config,
                                                          *m_objects.Log, *m_view, FBitmapStream);

    m_effects = std::make_unique<WindowEffects>(*this, m_objects, *m_desktop, m_executablePath);
    ServerConnection::Settings link;
    link.endpoint = settings.installation.server;
    link.ownVersion = GetExeVersion(*m_desktop, m_executablePath);
    link.lastChatLine = GetLastMsg;
    m_connection = std::make_unique<ServerConnection>(std::move(link), m_objects.Questions, *m_effects,
                                                      *m_objects.Log, this);
    m_connection->alertLeft = alertLeft;
    m_connection->alertTop = alertTop;

    // 11-17: first capture and the layout that follows it. A failed capture skips the rest of
    // the start-up, as an error leaving the creation handler would; the window still opens.
    try {
        btnScreenShotClick();
        if (!m_terminationRequested) {
            layOutAfterFirstCapture();
        }
    } catch (const std::exception& error) {
        m_objects.Log->addLog(QStringLiteral("[TfrmMain.FormCreate] Error: ") + QString::fromUtf8(error.what()));
        AppExceptionHandler(error);
        return;
    }
    m_workspace->editor->setUndoLimit(1);
}

void TfrmMain::layOutAfterFirstCapture() {
    resize(std::max(0, roundHalfEven(m_view->imgView->width()) - 15),
           std::max(0, roundHalfEven(m_view->imgView->height()) - 35));
    m_workspace->sideMenu->placePanels(m_objects.ScreenCapture->Bitmap().width());
    if (mmoLog->isVisible()) {
        resize(width(), height() + roundHalfEven(mmoLog->height()));
    }
}

void TfrmMain::btnScreenShotClick() {
    emptyDrawList();
    doCapture();
}

void TfrmMain::doCapture() {
    if (!m_captureSequence->run(FTargetName)) {
        requestTermination();
        return;
    }
    CreateDrawInfo();
}

bool TfrmMain::ForceForeground(WindowHandle window) { return m_captureSequence->ForceForeground(window); }

void TfrmMain::emptyDrawList() { m_workspace->emptyDrawList(); }

void TfrmMain::CreateDrawInfo() { m_workspace->addBaseEntry(); }

void TfrmMain::requestTermination() {
    m_terminationRequested = true;
    // While the message loop runs, the normal shutdown ends it; before it runs, main sees the flag.
    if (isVisible()) {
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TfrmMain::btnGetWinScaleClick() { btnGetWinScale->setText(QString::number(GetScreenScalePercent(*m_desktop))); }

void TfrmMain::cbbTargetProcessNameClick() {
    const std::optional<QStringList> titles = WindowTitleList(*m_desktop);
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
    m_config.writeTargetName(FTargetName);
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmMain::FormShow() { m_connection->enableConnectTimer(); }

void TfrmMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept(); // hides the window; the last window closing ends the message loop
}

void TfrmMain::FormClose() {
    m_objects.ClosingFlag = true;
    m_connection->setClosing();
    m_connection->btn_disconnectClick(m_objects.CurrentQuestion);
    tmrTerminate.start();
}

void TfrmMain::tmrTerminateTimer() {
    if (m_connection->isConnected()) {
        return;
    }
    tmrTerminate.stop();
    QCoreApplication::quit();
}

void TfrmMain::FormDestroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    m_connection.reset(); // stops and joins the reader before anything it uses goes away
    m_config.writeWriterName(edtName->text());
    try {
        m_objects.Log->saveLog();
    } catch (const std::exception& e) {
        std::cerr << "orvane-pelmo: the session log could not be saved: " << e.what() << '\n';
    }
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
    m_objects.WriterName = edtName->text();
}

void TfrmMain::formatTitle() { lblTitle->setText(lblTitle->toolTip().replace(QStringLiteral("%s"), edtName->text())); }

void TfrmMain::edtWorkPageChange() { m_objects.Fields.setWorkPage(edtWorkPage->text()); }

void TfrmMain::chk1Change() {
    chkManager->setChecked(chk1->isChecked());
    m_objects.Fields.setManagerMode(chk1->isChecked());
}

void TfrmMain::chk24444Change() {
    chkManager->setChecked(chkAdmin->isChecked());
    m_objects.Fields.setManagerMode(chkAdmin->isChecked());
    btnClearKM->setEnabled(chkAdmin->isChecked());
}

} // namespace pelmo
