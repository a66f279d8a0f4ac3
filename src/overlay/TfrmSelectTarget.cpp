/*
 * Builds a fixed-size frameless dialog for choosing a target window by its title, and wires its
 * controls. Opening the drop-down refills it from WindowTitleList with no row chosen. Closing the
 * list with a row chosen writes the trimmed title through the config and points the capture at the
 * window that the desktop lookup finds for that title. The OK action is enabled only while a row
 * is chosen, and the OK button mirrors it; OK and Cancel end the dialog with kResultOk and
 * kResultCancel. The choice is stored when the list closes, so it stands whichever button then
 * ends the dialog.
 */
#include "overlay/TfrmSelectTarget.h"

#include "capture/WindowTitles.h"
#include "overlay/TitleComboBox.h"

#include <QAction>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace pelmo {
namespace {

// Blanks and control characters (everything up to U+0020) come off both ends.
QString trimBlanksAndControls(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    // The two scans meet in the middle, so an all-blank title gives an empty string; "
    // Notepad\r\n" gives "Notepad".
    while (first < last && text.at(first).unicode() <= u' ') {
        ++first;
    }
    while (last > first && text.at(last - 1).unicode() <= u' ') {
        --last;
    }
    return text.mid(first, last - first);
}

// White text on a dark blue face (and a lighter text on grey when disabled) reads at a contrast
// of at least 4.5:1.
const QString kButtonStyle =
    QStringLiteral("QPushButton { color: white; background: #2f62c9; border: 1px solid #1d3f85; border-radius: 3px; }"
                   "QPushButton:pressed { background: #244d9f; }"
                   "QPushButton:disabled { color: #e6e9f0; background: #4a5878; border-color: #3a4560; }");

} // namespace

TfrmSelectTarget::TfrmSelectTarget(DesktopServices& desktop, const ConfigFile& config, TScreenCapture& capture,
                                   UiScale ui, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_desktop(desktop), m_config(config), m_capture(capture) {
    setObjectName(QStringLiteral("frmSelectTarget"));
    setWindowTitle(QString::fromUtf8(kCaption));
    // Every geometry below is a design-unit rectangle passed through ui, so the layout scales by
    // the same factor as this fixed size.
    setFixedSize(ui(QSize(385, kHeight)));

    rctnglTop = new QFrame(this);
    rctnglTop->setObjectName(QStringLiteral("rctnglTop"));
    rctnglTop->setGeometry(ui(QRect(0, 0, 385, 27)));
    rctnglTop->setStyleSheet(QStringLiteral(
        "#rctnglTop { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a4f7a, stop:1 #23304d); }"));
    txtTop = new QLabel(QStringLiteral("업무 프로그램을 선택해 주세요."), rctnglTop);
    txtTop->setObjectName(QStringLiteral("txtTop"));
    txtTop->setGeometry(ui(QRect(0, 0, 385, 27)));
    txtTop->setAlignment(Qt::AlignCenter);
    txtTop->setStyleSheet(QStringLiteral("color: wheat;"));

    rctnglBody = new QFrame(this);
    rctnglBody->setObjectName(QStringLiteral("rctnglBody"));
    rctnglBody->setGeometry(ui(QRect(0, 27, 385, kHeight - 27)));
    rctnglBody->setStyleSheet(QStringLiteral(
        "#rctnglBody { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2b3a5c, stop:1 #182238); }"));
    lbl45 = new QLabel(QStringLiteral("업무 프로그램"), rctnglBody);
    lbl45->setObjectName(QStringLiteral("lbl45"));
    lbl45->setGeometry(ui(QRect(23, 19, 105, 20)));
    lbl45->setStyleSheet(QStringLiteral("color: whitesmoke;"));
    // The list sits 94 to the right of the label's origin and reaches past the label, so it is a
    // sibling placed there rather than a child that the label would clip.
    cbbTargetProcessName = new TitleComboBox(rctnglBody);
    cbbTargetProcessName->setObjectName(QStringLiteral("cbbTargetProcessName"));
    cbbTargetProcessName->setGeometry(ui(QRect(23 + 94, 20 - 2, 252, 22)));

    actOk = new QAction(this);
    actOk->setObjectName(QStringLiteral("actOk"));
    btnOk = new QPushButton(QStringLiteral("확인"), rctnglBody);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(ui(QRect(36, 60, 100, 22)));
    btnOk->setStyleSheet(kButtonStyle);
    btnCancel = new QPushButton(QStringLiteral("취소"), rctnglBody);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(ui(QRect(170, 60, 100, 22)));
    btnCancel->setStyleSheet(kButtonStyle);

    connect(cbbTargetProcessName, &TitleComboBox::Click, this, &TfrmSelectTarget::cbbTargetProcessNameClick);
    connect(cbbTargetProcessName, &TitleComboBox::ClosePopup, this, &TfrmSelectTarget::cbbTargetProcessNameClosePopup);
    // Any change of the chosen row re-evaluates OK, except during a refill, which blocks these
    // signals.
    connect(cbbTargetProcessName, &QComboBox::currentIndexChanged, this, &TfrmSelectTarget::actOkUpdate);
    // The button is not bound to the action, so it copies the action's enabled state whenever the
    // action changes.
    connect(actOk, &QAction::changed, this, [this] { btnOk->setEnabled(actOk->isEnabled()); });
    connect(btnOk, &QPushButton::clicked, actOk, &QAction::trigger);
    connect(actOk, &QAction::triggered, this, [this] { done(kResultOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(kResultCancel); });

    cbbTargetProcessName->setFocus();
    // The list starts empty with index -1, so this disables OK and, through the changed signal,
    // the button.
    actOkUpdate();
    // The dialog is centred on the primary screen; with no screen it keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->geometry().center() - rect().center());
    }
}

void TfrmSelectTarget::cbbTargetProcessNameClick() {
    const std::optional<QStringList> titles = WindowTitleList(m_desktop);
    if (!titles) {
        return; // an incomplete enumeration keeps the list as it was
    }
    // Blocks currentIndexChanged while the list is rebuilt, so OK is re-evaluated once, by the
    // call below.
    const QSignalBlocker quiet(cbbTargetProcessName);
    cbbTargetProcessName->clear();
    cbbTargetProcessName->addItems(*titles);
    // Nothing is chosen until the user chooses.
    cbbTargetProcessName->setCurrentIndex(-1);
    actOkUpdate();
}

void TfrmSelectTarget::cbbTargetProcessNameClosePopup() {
    // No row is chosen, as after a refill that closed without a pick, so the stored name and the
    // capture target stay as they were.
    if (cbbTargetProcessName->currentIndex() < 0) {
        return;
    }
    // The close notice arrives queued, after the combo box has set the chosen index, so
    // currentText is the row just picked.
    const QString title = trimBlanksAndControls(cbbTargetProcessName->currentText());
    m_config.writeTargetName(title);
    m_capture.setTargetHandle(m_desktop.findWindow(title));
}

void TfrmSelectTarget::actOkUpdate() { actOk->setEnabled(cbbTargetProcessName->currentIndex() >= 0); }

} // namespace pelmo
