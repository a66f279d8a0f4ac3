#pragma once

#include "annotation/DrawingState.h"
#include "app/ClientSession.h"
#include "chat/UiMailbox.h"
#include "overlay/UiWaiter.h"
#include "protocol/DispatchEffects.h"

#include <QWidget>

namespace pelmo {

class KnowledgeDisplay;
class TfrmChat;
class TUIThread;

/// The main window's side of a dispatch step. Called on the reader thread: settings are read
/// from their shared copies, and window effects are queued to the UI thread.
class WindowEffects final : public DispatchEffects {
public:
    /// Keeps both references only: the window may still be under construction.
    WindowEffects(QWidget& window, ClientSession& session);

    /// The chat panel, its updater thread and the boxes whose lines answers join. Attached once,
    /// on the UI thread, before the reader starts; until then the chat steps change nothing.
    void attachChat(TfrmChat& panel, TUIThread& updater, DrawingState& drawing);
    /// The knowledge display, attached like the chat panel.
    void attachKnowledge(KnowledgeDisplay& display);
    /// Until resumeWaits(), a reader that must wait for the window (the knowledge display) waits
    /// before its step is queued (UI thread): start-up lets pending events run before the window
    /// has its picture and its layout, and the connection may be up by then.
    void holdWaits();
    void resumeWaits();
    /// Releases a reader waiting for the window, now and from then on (UI thread). Called before
    /// the window waits for the reader to end.
    void releaseWaits();

    bool managerMode() const override;
    QString writerFieldText() const override;
    QString workPage() const override;

    void addChatBubble(ChatSide side, const QString& line) override;
    void addAnswerToCurrentBox(const QString& line) override;
    void storeReceivedPicture(const QString& bitmapText) override;
    /// Asks the UI thread only for the capture; reads and searches on the calling thread.
    std::unique_ptr<KnowledgeFound> findKnowledge(const std::vector<KnowledgeQuestion>& questions,
                                                  int shownTag) override;
    /// Waits for the knowledge display to place what `found` holds; throws UiWaitCancelled when
    /// the window released the wait (closing), and when no display is attached.
    void showKnowledge(std::unique_ptr<KnowledgeFound> found) override;
    void handOffUpdate() override;
    void clearChatView() override;

private:
    QWidget& m_window;
    ClientSession& m_session;
    TfrmChat* m_panel = nullptr;
    TUIThread* m_updater = nullptr;
    DrawingState* m_drawing = nullptr;
    KnowledgeDisplay* m_knowledge = nullptr;
    UiWaiter m_ui;
    /// Queued window effects; the last member, so calls still queued are dropped first.
    UiMailbox m_mailbox;
};

} // namespace pelmo
