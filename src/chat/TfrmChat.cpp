/*
 * Builds and runs the chat panel: a conversation view, a message bar with send and apply buttons,
 * a close button, a bubble context menu and a manager area, all placed from design sizes scaled by
 * the UiScale. Typed lines go to a MessageSender, which adds them as right bubbles through
 * addRightMsg and sets their marks through markLine, which rewrites the bubble's subtitle.
 * Reader-thread lines arrive in batches through beginChatLines, addChatLine and endChatLines, and
 * stored conversations arrive through ContextToChatMsg. Download progress and completion come back
 * through the UI mailbox, and a one-second delay keeps the progress bar hidden for short
 * downloads.
 */
#include "chat/TfrmChat.h"

#include "annotation/TDrawInfo.h"
#include "chat/BubbleText.h"
#include "chat/ChatArt.h"
#include "chat/ChatView.h"
#include "chat/MessageSender.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace pelmo {
namespace {

// Bubbles added between construction and destruction reach the view as one insertion, and the
// view ends at the newest bubble, also when adding failed.
class ViewUpdate {
public:
    explicit ViewUpdate(ChatView& view) : m_view(view) { m_view.BeginUpdate(); }
    ~ViewUpdate() {
        // EndUpdate runs before ScrollToEnd so that the scroll happens after the new bubbles are
        // inserted.
        m_view.EndUpdate();
        m_view.ScrollToEnd();
    }
    ViewUpdate(const ViewUpdate&) = delete;
    ViewUpdate& operator=(const ViewUpdate&) = delete;
    ViewUpdate(ViewUpdate&&) = delete;
    ViewUpdate& operator=(ViewUpdate&&) = delete;

private:
    ChatView& m_view;
};

// A ring that shows which button has the keyboard; the buttons' own look stays otherwise.
QString focusRingStyle(const UiScale& ui, int radius) {
    // The border exists in both states and only its colour changes, so focus never resizes the
    // button; max keeps it at least 2 px wide when the scaled value is smaller.
    return QStringLiteral("QToolButton { border: %1px solid transparent; border-radius: %2px; }"
                          "QToolButton:focus { border-color: #1a5fb4; }")
        .arg(std::max(2, ui(2)))
        .arg(radius);
}

bool typesText(const QString& text) {
    // True only for non-empty text without C0 controls, DEL or other control characters; "a"
    // types, while the "\r" of Return does not.
    return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control;
    });
}

} // namespace

TfrmChat::TfrmChat(ChatPanelServices& services, QWidget* parent, UiScale ui, SendTiming timing)
    : QWidget(parent), m_services(services), m_ui(ui) {
    setObjectName(QStringLiteral("frmChat1"));
    resize(ui(QSize(kDesignWidth, kDesignHeight)));
    setAutoFillBackground(true);
    // The Korean families come first so Hangul labels use them where installed, and the widget's
    // own family stays as the last fallback.
    QFont korean = font();
    korean.setFamilies({QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans KR"), korean.family()});
    setFont(korean);

    kschtvwChat = new ChatView(this, ui);
    kschtvwChat->setGeometry(ui(QRect(0, 0, kChatViewWidth, kDesignHeight - kBarHeight)));
    connect(kschtvwChat, &ChatView::ChatBubbleClick, this, &TfrmChat::kschtvwChatChatBubbleClick);

    // The avatar holders are never shown; their pictures go into the bubbles.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    // Each avatar is drawn once here; addBubble copies Image1's pixmap into left bubbles and
    // Image2's into right ones.
    Image1->setPixmap(chatAvatar(QColor(0x5B, 0x7D, 0xB1), ui(20)));
    Image1->hide();
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(chatAvatar(QColor(0xE0, 0x9A, 0x2B), ui(20)));
    Image2->hide();

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbDownload"));
    m_progress->setGeometry(ui(QRect(0, 0, kChatViewWidth, 6)));
    m_progress->setTextVisible(false);
    m_progress->hide();
    // The bar appears only if a download is still running one second after the timer starts; the
    // timeout reads the counter, so a download that ended sooner never flashes the bar.
    m_progressDelay.setSingleShot(true);
    m_progressDelay.setInterval(1000);
    connect(&m_progressDelay, &QTimer::timeout, this, [this] { m_progress->setVisible(m_downloadsRunning > 0); });

    buildBar();
    buildMenu();
    buildManagerArea();
    buildCloseButton();
    nameControls();
    // A click on the message bar where no control takes the focus (its margins, the send button)
    // leaves the caret in the message field instead of handing it to the picture's scroll area.
    // A click on the conversation still leaves the field, so that Ctrl+Z there is the window's.
    rctngl1->setFocusPolicy(Qt::ClickFocus);
    rctngl1->setFocusProxy(edtMsg);
    // Tab goes field, send, apply, close; hidden widgets such as the apply button are skipped in
    // Qt's tab chain.
    setTabOrder(edtMsg, btnSend);
    setTabOrder(btnSend, m_applyButton);
    setTabOrder(m_applyButton, m_closeButton);
    // Made after every widget its two callbacks reach, and parented to the panel so Qt deletes it
    // with the panel.
    m_sender = new MessageSender(
        m_services, [this](const QString& line) { return addRightMsg(line); },
        [this](std::uint64_t bubble, LineMark mark) { markLine(bubble, mark); }, this, timing);
    actSendUpdate();
}

TfrmChat::~TfrmChat() = default;

void TfrmChat::buildBar() {
    rctngl1 = new QWidget(this);
    rctngl1->setObjectName(QStringLiteral("rctngl1"));
    // The bar starts where the view ends, at kDesignHeight - kBarHeight; resizeEvent moves it when
    // the panel is smaller than its design.
    rctngl1->setGeometry(m_ui(QRect(0, kDesignHeight - kBarHeight, kChatViewWidth, kBarHeight)));
    rctngl1->setAutoFillBackground(true);
    QPalette barColours = rctngl1->palette();
    barColours.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
    rctngl1->setPalette(barColours);

    edtMsg = new QLineEdit(rctngl1);
    edtMsg->setObjectName(QStringLiteral("edtMsg"));
    // Starting at 6 with width kChatViewWidth - 45, the field ends at kChatViewWidth - 39, six
    // design pixels left of the send column at kChatViewWidth - 33.
    edtMsg->setGeometry(m_ui(QRect(6, 10, kChatViewWidth - 29 - 16, 30)));
    edtMsg->setAttribute(Qt::WA_InputMethodEnabled, true);
    // The filter sends the field's key presses to edtMsgKeyDown and its left-button releases to
    // edtTitleClick.
    edtMsg->installEventFilter(this);
    // Each edit re-evaluates the action, so the button is enabled only while the text holds more
    // than blanks and controls.
    connect(edtMsg, &QLineEdit::textChanged, this, &TfrmChat::actSendUpdate);

    rctnglSend = new QWidget(rctngl1);
    rctnglSend->setObjectName(QStringLiteral("rctnglSend"));
    rctnglSend->setGeometry(m_ui(QRect(kChatViewWidth - 29 - 4, 0, 29, kBarHeight)));
    rctnglSend->setAutoFillBackground(true);
    QPalette white = rctnglSend->palette();
    white.setColor(QPalette::Window, Qt::white);
    rctnglSend->setPalette(white);

    actSend = new QAction(sendIcon(), QStringLiteral("전송"), this);
    actSend->setObjectName(QStringLiteral("actSend"));
    btnSend = new QToolButton(rctnglSend);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    // As the default action, the action supplies the button's icon, text and enabled state.
    btnSend->setDefaultAction(actSend);
    btnSend->setGeometry(m_ui(QRect(1, (kBarHeight - 29) / 2, 27, 29)));
    btnSend->setAutoRaise(true);
    btnSend->setStyleSheet(focusRingStyle(m_ui, m_ui(13)));
    // Passing btnSend lets btnSendClick disable it while send runs; Enter in the field passes the
    // same button.
    connect(actSend, &QAction::triggered, this, [this] { btnSendClick(btnSend); });

    m_applyButton = new QToolButton(rctngl1);
    m_applyButton->setObjectName(QStringLiteral("btnApply"));
    m_applyButton->setText(QStringLiteral("적용"));
    // At kChatViewWidth - 64 with width 29 it ends at kChatViewWidth - 35, two design pixels left
    // of the send column.
    m_applyButton->setGeometry(m_ui(QRect(kChatViewWidth - 29 - 4 - 31, (kBarHeight - 29) / 2, 29, 29)));
    m_applyButton->setStyleSheet(focusRingStyle(m_ui, m_ui(4)));
    m_applyButton->hide();
}

void TfrmChat::buildCloseButton() {
    m_closeButton = new QToolButton(this);
    m_closeButton->setObjectName(QStringLiteral("btnChatClose"));
    m_closeButton->setText(QStringLiteral("×"));
    m_closeButton->setToolTip(QStringLiteral("대화창 닫기 (Esc)"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setStyleSheet(focusRingStyle(m_ui, m_ui(11)));
    m_closeButton->resize(m_ui(QSize(22, 22)));
    // Placed after resize, since its position subtracts the button's own width.
    placeCloseButton();
    // Closing only hides the panel; the conversation and the sender stay as they are.
    connect(m_closeButton, &QToolButton::clicked, this, &QWidget::hide);
    auto* escape = new QAction(this);
    escape->setShortcut(Qt::Key_Escape);
    // Esc works while the focus is on any widget inside the panel.
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QAction::triggered, this, &QWidget::hide);
    addAction(escape);
}

void TfrmChat::nameControls() {
    edtMsg->setAccessibleName(QStringLiteral("메시지 입력"));
    btnSend->setAccessibleName(actSend->text());
    btnSend->setToolTip(QStringLiteral("전송 (Enter)"));
    m_applyButton->setAccessibleName(m_applyButton->text());
    m_closeButton->setAccessibleName(QStringLiteral("대화창 닫기"));
    kschtvwChat->setAccessibleName(QStringLiteral("대화 내용"));
    m_progress->setAccessibleName(QStringLiteral("다운로드 진행"));
    m_managerArea->setAccessibleName(QStringLiteral("관리"));
    m_preview->setAccessibleName(QStringLiteral("질문 영역 미리보기"));
}

void TfrmChat::buildMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    mniCopy = PopupMenu1->addAction(QStringLiteral("복사"), this, &TfrmChat::mniCopyClick);
    mniCopy->setObjectName(QStringLiteral("mniCopy"));
    mniCopy->setShortcut(QKeySequence::Copy);
    mniCopy->setShortcutContext(Qt::WidgetShortcut); // while the menu is open; the view copies otherwise
    mniCopy->setShortcutVisibleInContextMenu(true);
    // Its visibility is decided before each popup by kschtvwChatChatBubbleClick, from the line's
    // not-sent mark.
    mniResend = PopupMenu1->addAction(QStringLiteral("다시 보내기"), this, &TfrmChat::mniResendClick);
    mniResend->setObjectName(QStringLiteral("mniResend"));
    PopupMenu1->addSeparator();
    mniOpenLink = PopupMenu1->addAction(QStringLiteral("링크 오픈"), this, &TfrmChat::mniOpenLinkClick);
    mniOpenLink->setObjectName(QStringLiteral("mniOpenLink"));
    mniDownLoad = PopupMenu1->addAction(QStringLiteral("다운로드"), this, &TfrmChat::mniDownLoadClick);
    mniDownLoad->setObjectName(QStringLiteral("mniDownLoad"));
    PopupMenu1->addSeparator();
    mniMessengerCall = PopupMenu1->addAction(QStringLiteral("화자 호출"), this, &TfrmChat::mniMessengerCallClick);
    mniMessengerCall->setObjectName(QStringLiteral("mniMessengerCall"));
    PopupMenu1->addSeparator();
}

void TfrmChat::buildManagerArea() {
    // Seen only in manager mode, when the panel is widened to its designed width.
    m_managerArea = new QWidget(this);
    m_managerArea->setObjectName(QStringLiteral("pnlManager"));
    m_managerArea->setGeometry(m_ui(QRect(kChatViewWidth, 0, kDesignWidth - kChatViewWidth, kDesignHeight)));
    m_deleteItem = new QAction(QStringLiteral("삭제"), m_managerArea);
    m_deleteItem->setObjectName(QStringLiteral("mniDelete"));
    m_knowledgeItem = new QAction(QStringLiteral("지식 관리"), m_managerArea);
    m_knowledgeItem->setObjectName(QStringLiteral("mniKnowledge"));
    m_managerArea->addAction(m_deleteItem);
    m_managerArea->addAction(m_knowledgeItem);
    // A right click in the manager area lists the actions added to it.
    m_managerArea->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_preview = new QLabel(m_managerArea);
    m_preview->setObjectName(QStringLiteral("imgSelect"));
    m_previewFrame = new QWidget(m_preview);
    m_previewFrame->setObjectName(QStringLiteral("slctn1"));
}

QAbstractButton* TfrmChat::sendButton() const { return btnSend; }
QAbstractButton* TfrmChat::applyButton() const { return m_applyButton; }
QAbstractButton* TfrmChat::closeButton() const { return m_closeButton; }
std::size_t TfrmChat::undeliveredLines() const { return m_sender->undeliveredLines(); }
void TfrmChat::finishSendingBeforeClose() { m_sender->finishBeforeClose(); }

std::uint64_t TfrmChat::addLeftMsg(const QString& s) {
    // Each single line gets its own update and scroll; batch lines instead share the update opened
    // by beginChatLines.
    const ViewUpdate update(*kschtvwChat);
    return addBubble(ChatSide::Left, SplitChatLine(s));
}

std::uint64_t TfrmChat::addRightMsg(const QString& s) {
    const ViewUpdate update(*kschtvwChat);
    return addBubble(ChatSide::Right, SplitChatLine(s));
}

std::uint64_t TfrmChat::addBubble(ChatSide side, const ChatLineParts& parts) {
    const bool left = side == ChatSide::Left;
    ChatBubble bubble;
    bubble.text = parts.text;
    bubble.position = side;
    bubble.color = left ? kLeftColor : kRightColor;
    bubble.textColor = kTextColor;
    bubble.avatar = (left ? Image1 : Image2)->pixmap();
    // A right bubble by the local writer shows no name; every left bubble, and a right one by
    // someone else, shows its author.
    bubble.title = !left && parts.author == m_services.writerName() ? QString() : parts.author;
    bubble.subtitle = parts.time;
    // Returns the view's id for the bubble, which MessageSender keeps in order to mark the line
    // later.
    return kschtvwChat->AddChatBubble(std::move(bubble));
}

// Opens one update that stays open across all addChatLine calls of a batch until endChatLines.
void TfrmChat::beginChatLines() { kschtvwChat->BeginUpdate(); }

void TfrmChat::addChatLine(TActioType side, const ChatLineParts& line) {
    addBubble(side == atAddChatLeft ? ChatSide::Left : ChatSide::Right, line);
}

void TfrmChat::endChatLines() {
    kschtvwChat->EndUpdate();
    kschtvwChat->ScrollToEnd();
}

void TfrmChat::clearChatView() { kschtvwChat->ClearChatView(); }

void TfrmChat::ContextToChatMsg(const QString& APrivateID, const QString& AContext) {
    // Read first: content that does not read changes nothing.
    const QStringList lines = ContextToChatLines(AContext);
    // The current box's stored lines are replaced by the lines just read.
    TDrawInfo* box = m_services.drawing.CurrentDrawInfo;
    if (box != nullptr) {
        box->FMsgList.clear();
    }
    // Only content of another question clears the view; content of the current question is added
    // after the bubbles already shown.
    if (APrivateID != QString::number(m_services.questions.currentPrivateId())) {
        clearChatView();
    }
    bool ok = false;
    // When the ID does not parse, ok stays false and own lines get no mark from the sender.
    const std::int32_t privateId = APrivateID.toInt(&ok);
    const ViewUpdate update(*kschtvwChat);
    for (const QString& line : lines) {
        if (box != nullptr) {
            box->AddMsg(line);
        }
        // A line starting with 'u' counts as the user's own and goes right; any other line goes
        // left.
        const bool own = line.startsWith(u'u');
        const std::uint64_t bubble = addBubble(own ? ChatSide::Right : ChatSide::Left, SplitChatLine(line));
        if (own && ok) {
            // A line not yet delivered keeps its mark when its question is shown again.
            markLine(bubble, m_sender->lineShownAgain(privateId, line, bubble));
        }
    }
}

void TfrmChat::markLine(std::uint64_t bubble, LineMark mark) {
    const auto subtitle = kschtvwChat->subtitleOf(bubble);
    if (!subtitle) {
        return;
    }
    QString time = *subtitle;
    // Both known marks are stripped first, alone or after a space, so marks never pile up: a
    // subtitle of time, space and pending mark becomes the time alone, and one that is only a mark
    // becomes empty.
    for (const char* known : {kNotSentMark, kPendingMark}) {
        const QString suffix = QString::fromUtf8(known);
        if (time == suffix) {
            time.clear();
        } else if (time.endsWith(QLatin1Char(' ') + suffix)) {
            time.chop(suffix.size() + 1);
        }
    }
    const QString text = mark == LineMark::NotSent   ? QString::fromUtf8(kNotSentMark)
                         : mark == LineMark::Pending ? QString::fromUtf8(kPendingMark)
                                                     : QString();
    // Delivered leaves the bare time; any other mark follows the time after one space, or stands
    // alone when there is no time.
    const QString shown = text.isEmpty() ? time : time.isEmpty() ? text : time + QLatin1Char(' ') + text;
    // Marking a line with the state it already shows does not update the view.
    if (shown != *subtitle) {
        kschtvwChat->setBubbleSubtitle(bubble, shown);
    }
}

void TfrmChat::btnSendClick(QAbstractButton* Sender) {
    // Blank-only text is refused by the same test that enables the send action, but the untrimmed
    // text is what is sent.
    if (trimBlanksAndControls(edtMsg->text()).isEmpty()) {
        return;
    }
    if (Sender != nullptr) {
        Sender->setEnabled(false);
    }
    m_sender->send(edtMsg->text());
    if (Sender != nullptr) {
        Sender->setEnabled(true);
    }
    // Emptied with its undo history: a sent line is not the field's to bring back.
    edtMsg->setText(QString());
    // The next line is typed at once, also after a send from the (now disabled) send button.
    if (isVisible() && isAncestorOf(QApplication::focusWidget())) {
        edtMsg->setFocus(Qt::OtherFocusReason);
    }
}

void TfrmChat::actSendUpdate() { actSend->setEnabled(!trimBlanksAndControls(edtMsg->text()).isEmpty()); }

bool TfrmChat::edtMsgKeyDown(int key, const QString& text, Qt::KeyboardModifiers shift) {
    // Only the four standard modifiers count, so keypad Enter, which carries the keypad bit, still
    // sends.
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Shift+Enter and Ctrl+Enter alone are not taken here; any other Enter sends, Shift+Ctrl+Enter
    // included.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods != Qt::ShiftModifier && mods != Qt::ControlModifier) {
        btnSendClick(btnSend);
        // True keeps the key from reaching the field.
        return true;
    }
    // Only a key that types replaces the selection: modifier, navigation and shortcut keys
    // (Shift to extend it, Ctrl+C to copy it) leave the selected text alone.
    if (typesText(text) && !(mods & (Qt::ControlModifier | Qt::MetaModifier)) && edtMsg->hasSelectedText()) {
        edtMsg->del();
    }
    // False lets the field handle the key as usual.
    return false;
}

void TfrmChat::edtTitleClick() {
    edtMsg->selectAll();
    // Each callback is checked for being set before it is called, so a panel without a side menu
    // only selects the text.
    if (m_services.sideMenuShown && m_services.sideMenuShown() && m_services.btnMenuClick) {
        m_services.btnMenuClick();
    }
}

bool TfrmChat::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtMsg) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The key press is consumed only when edtMsgKeyDown returns true; mouse releases
            // always go on to the field.
            return edtMsgKeyDown(key->key(), key->text(), key->modifiers());
        }
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            edtTitleClick();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmChat::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown for a box just drawn or hovered: what the user types next is about that box. Text
    // being written in another field of the window keeps its caret.
    const QWidget* focused = QApplication::focusWidget();
    // Focus elsewhere counts only if it is outside the panel, visible and accepting text input; a
    // focused button outside still gives the caret to the field.
    const bool writingElsewhere = focused != nullptr && !isAncestorOf(focused) && focused->isVisible() &&
                                  focused->testAttribute(Qt::WA_InputMethodEnabled);
    if (!writingElsewhere) {
        edtMsg->setFocus(Qt::OtherFocusReason);
    }
}

void TfrmChat::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Qt would pass the focus on to the window's next control, which may be the client's close
    // button; the picture under the panel takes it instead.
    const QWidget* focused = QApplication::focusWidget();
    // Only focus inside the panel is moved; focus elsewhere stays where it is.
    if (parentWidget() != nullptr && focused != nullptr && isAncestorOf(focused)) {
        parentWidget()->setFocus(Qt::OtherFocusReason);
    }
}

void TfrmChat::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (rctngl1 == nullptr) {
        return; // sized in the constructor, before its parts exist
    }
    // The window may give the panel less than its design beside a box on a small work program: the
    // message bar stays whole at the bottom and the conversation takes what is left.
    const int barHeight = m_ui(kBarHeight);
    // With kChatViewWidth scaling to 300 and a panel 250 wide, viewWidth is 250 and narrower is
    // 50, so the field shrinks by 50 and the send and apply buttons move 50 left, keeping their
    // gaps.
    const int viewWidth = std::min(width(), m_ui(kChatViewWidth));
    // A panel shorter than the bar gets a view of zero height rather than a negative one.
    const int viewHeight = std::max(0, height() - barHeight);
    const int narrower = m_ui(kChatViewWidth) - viewWidth;
    kschtvwChat->resize(viewWidth, viewHeight);
    m_progress->resize(viewWidth, m_progress->height());
    rctngl1->setGeometry(0, viewHeight, viewWidth, barHeight);
    edtMsg->resize(m_ui(kChatViewWidth - 29 - 16) - narrower, edtMsg->height());
    rctnglSend->move(m_ui(kChatViewWidth - 29 - 4) - narrower, rctnglSend->y());
    m_applyButton->move(m_ui(kChatViewWidth - 29 - 4 - 31) - narrower, m_applyButton->y());
    // Only the height follows; the manager area keeps its width and position right of the view.
    m_managerArea->resize(m_managerArea->width(), height());
    placeCloseButton();
}

void TfrmChat::placeCloseButton() {
    // The conversation's top right corner, left of its scroll bar and below the download bar.
    if (m_closeButton != nullptr) {
        // The scroll bar width comes from the view's style, so the button clears the bar under any
        // style, with the frame and 4 scaled pixels as margin.
        const int scrollBar = kschtvwChat->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, kschtvwChat);
        const QRect view = kschtvwChat->geometry();
        m_closeButton->move(view.right() - kschtvwChat->frameWidth() - scrollBar - m_closeButton->width() - m_ui(4),
                            view.top() + m_ui(8));
        // Raised above its siblings, the view it sits on among them.
        m_closeButton->raise();
    }
}

void TfrmChat::kschtvwChatChatBubbleClick(const ChatBubble& ABubble) {
    // Link opening is offered only for text with the link prefix, and download only for text with
    // the file prefix.
    mniOpenLink->setEnabled(ABubble.text.startsWith(QStringLiteral("링크")));
    mniDownLoad->setEnabled(ABubble.text.startsWith(QStringLiteral("파일")));
    mniResend->setVisible(m_sender->lineNotSent(ABubble.id));
    // Kept because the popup does not block: the menu's actions run later and read this copy.
    FSelectedBubble = ABubble;
    PopupMenu1->popup(QCursor::pos());
}

void TfrmChat::mniCopyClick() { kschtvwChat->copyBubbleText(FSelectedBubble.id); }

// The result is not used: a line not marked as not sent is simply not sent again.
void TfrmChat::mniResendClick() { m_sender->resend(FSelectedBubble.id); }

void TfrmChat::mniOpenLinkClick() { ShellExcuteLink(FSelectedBubble.text); }

void TfrmChat::ShellExcuteLink(const QString& ALinkText) {
    const QString link = linkFromBubbleText(ALinkText);
    // Only text that browserUrlFor accepts is opened; anything else is logged and dropped.
    const auto url = browserUrlFor(link);
    if (!url) {
        m_services.log.addLog(QStringLiteral("[TfrmChat.ShellExcuteLink] Error: not a web address: ") + link);
        return;
    }
    // The encoded form goes to the desktop and the readable form to the log.
    if (!m_services.desktop.openLink(url->toString(QUrl::FullyEncoded))) {
        m_services.log.addLog(QStringLiteral("[TfrmChat.ShellExcuteLink] Error: no browser could be started for ") +
                              url->toString());
    }
}

void TfrmChat::mniDownLoadClick() {
    // Downloads may overlap; the counter keeps the bar up until the last one ends.
    ++m_downloadsRunning;
    // Range 0..0 shows a busy bar until a report with a known total switches it to 0..1000.
    m_progress->setRange(0, 0);
    // The delay starts only when it is not already running and the bar is not already visible, so
    // a second download neither restarts the delay nor hides the bar.
    if (!m_progressDelay.isActive() && !m_progress->isVisible()) {
        m_progressDelay.start();
    }
    const UiMailbox::Post post = m_mailbox.poster();
    // The callbacks only post to the UI mailbox, so the panel's widgets are touched on the UI
    // thread alone.
    m_services.transfers.FTPDownLoad(
        FSelectedBubble.text, m_services.DownloadDir, [post, this](bool) { post([this] { downloadEnded(); }); },
        [post, this](qint64 received, qint64 total) {
            post([this, received, total] {
                if (total > 0) {
                    m_progress->setRange(0, 1000);
                    // Per mille of the total, clamped: 250 of 1000 bytes gives 250, and a received
                    // count above the total still shows 1000.
                    m_progress->setValue(static_cast<int>(std::min<qint64>(1000, received * 1000 / total)));
                }
            });
        });
}

void TfrmChat::downloadEnded() {
    // Clamped at zero, so an extra end never leaves the count negative.
    if (--m_downloadsRunning <= 0) {
        m_downloadsRunning = 0;
        m_progressDelay.stop();
        m_progress->hide();
    }
    // The download's success flag is not passed here, so the folder opens after each download
    // ends.
    if (!m_services.desktop.openFolder(m_services.DownloadDir)) {
        m_services.log.addLog(
            QStringLiteral("[TfrmChat.mniDownLoadClick] Error: the download folder could not be opened"));
    }
}

void TfrmChat::mniMessengerCallClick() {
    // Started by its bare name without waiting: the usual program search applies.
    if (!m_services.desktop.startProgram(QStringLiteral("Messenger.exe"), QString())) {
        m_services.log.addLog(
            QStringLiteral("[TfrmChat.mniMessengerCallClick] Error: Messenger.exe could not be started"));
    }
}

} // namespace pelmo
