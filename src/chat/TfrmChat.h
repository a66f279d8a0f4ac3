#pragma once

#include "chat/ChatBubble.h"
#include "chat/ChatPanelServices.h"
#include "chat/MessageSender.h"
#include "chat/TUIThread.h"
#include "chat/UiMailbox.h"
#include "common/UiScale.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QAbstractButton;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QToolButton;

namespace pelmo {

class ChatView;

/// The chat panel `frmChat1`: the conversation of the current question box as bubbles, the
/// message bar to write about it, and a menu on each bubble (open its link, download its file,
/// call the messenger). It lies on the picture next to the box; the window places it. Also the
/// target of the updater thread's bubbles. UI thread only.
class TfrmChat final : public QWidget, public ChatLineTarget {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 615;
    static constexpr int kDesignHeight = 279;
    static constexpr int kChatViewWidth = 321;
    static constexpr int kBarHeight = 50;
    static constexpr QRgb kLeftColor = 0xFFFFFFFF;
    static constexpr QRgb kRightColor = 0xFFFFFF00;
    static constexpr QRgb kTextColor = 0xFF000000;
    /// Shown after a line's time when a request carrying it did not go out.
    static constexpr const char* kNotSentMark = "전송 실패";
    /// Shown after a line's time until a request carrying it is known delivered.
    static constexpr const char* kPendingMark = "전송 대기";

    /// The panel's lengths are design units shown times `ui`; `timing` bounds the waits of sending.
    TfrmChat(ChatPanelServices& services, QWidget* parent = nullptr, UiScale ui = UiScale(),
             SendTiming timing = SendTiming());
    ~TfrmChat() override;
    TfrmChat(const TfrmChat&) = delete;
    TfrmChat& operator=(const TfrmChat&) = delete;
    TfrmChat(TfrmChat&&) = delete;
    TfrmChat& operator=(TfrmChat&&) = delete;

    /// Adds one chat line as a white left or yellow right bubble and shows the newest bubble.
    /// A right bubble's author is blanked when it is WriterName. Returns the bubble's id.
    /// The panel's width with its manager area shown.
    int fullWidth() const { return m_ui(kDesignWidth); }

    std::uint64_t addLeftMsg(const QString& s);
    std::uint64_t addRightMsg(const QString& s);

    /// Refills CurrentDrawInfo's lines, and adds bubbles, from chat content. The view is cleared
    /// first unless `APrivateID` is CurrentPrivateID. Throws ChatContentError when the content
    /// does not read; nothing has changed then.
    void ContextToChatMsg(const QString& APrivateID, const QString& AContext);

    /// Removes every bubble.
    void clearChatView();

    void btnSendClick(QAbstractButton* Sender);
    void actSendUpdate();
    /// A key pressed in the message edit, before the edit sees it (`text`: what it types). True
    /// when the key was handled here and must not reach the edit.
    bool edtMsgKeyDown(int key, const QString& text, Qt::KeyboardModifiers shift);
    void edtTitleClick();
    void kschtvwChatChatBubbleClick(const ChatBubble& ABubble);
    /// Copies the selected part of the bubble's text, or all of it.
    void mniCopyClick();
    /// Sends a line that could not be sent again, without duplicating one the server has.
    void mniResendClick();
    void mniOpenLinkClick();
    void mniDownLoadClick();
    void mniMessengerCallClick();
    /// Opens the link in a bubble's text in an 800 × 600 browser window.
    void ShellExcuteLink(const QString& ALinkText);

    // ChatLineTarget: the updater thread's batches.
    void beginChatLines() override;
    void addChatLine(TActioType side, const ChatLineParts& line) override;
    void endChatLines() override;

    // The controls, as the window and the overlay editor use them.
    ChatView* chatView() const { return kschtvwChat; }
    QLineEdit* messageEdit() const { return edtMsg; }
    QAbstractButton* sendButton() const;
    QAction* sendAction() const { return actSend; }
    QMenu* bubbleMenu() const { return PopupMenu1; }
    QWidget* managerArea() const { return m_managerArea; }
    QAction* deleteItem() const { return m_deleteItem; }
    QAction* knowledgeItem() const { return m_knowledgeItem; }
    QAbstractButton* applyButton() const;
    /// Puts the panel away (the close button and Esc): the box, its question and the draft stay,
    /// and hovering the box brings the panel back.
    QAbstractButton* closeButton() const;
    QLabel* previewPicture() const { return m_preview; }
    QWidget* previewFrame() const { return m_previewFrame; }
    QProgressBar* downloadProgress() const { return m_progress; }
    const ChatBubble& selectedBubble() const { return FSelectedBubble; }
    /// Lines written here not yet known delivered.
    std::size_t undeliveredLines() const;
    /// The window closes: waits briefly for lines not yet delivered (see MessageSender).
    void finishSendingBeforeClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildBar();
    void buildMenu();
    void buildManagerArea();
    void buildCloseButton();
    void placeCloseButton();
    void nameControls();
    std::uint64_t addBubble(ChatSide side, const ChatLineParts& parts);
    void markLine(std::uint64_t bubble, LineMark mark);
    void downloadEnded();

    ChatPanelServices& m_services;
    UiScale m_ui;
    ChatView* kschtvwChat = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QWidget* rctngl1 = nullptr;
    QLineEdit* edtMsg = nullptr;
    QWidget* rctnglSend = nullptr;
    QToolButton* btnSend = nullptr;
    QAction* actSend = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* mniCopy = nullptr;
    QAction* mniResend = nullptr;
    QAction* mniOpenLink = nullptr;
    QAction* mniDownLoad = nullptr;
    QAction* mniMessengerCall = nullptr;
    QWidget* m_managerArea = nullptr;
    QAction* m_deleteItem = nullptr;
    QAction* m_knowledgeItem = nullptr;
    QToolButton* m_applyButton = nullptr;
    QToolButton* m_closeButton = nullptr;
    QLabel* m_preview = nullptr;
    QWidget* m_previewFrame = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer m_progressDelay;
    int m_downloadsRunning = 0;

    ChatBubble FSelectedBubble;
    MessageSender* m_sender = nullptr;
    UiMailbox m_mailbox; ///< last member: closed first when the panel goes
};

} // namespace pelmo
