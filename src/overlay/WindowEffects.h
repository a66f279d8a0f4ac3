#pragma once

#include "annotation/DrawingState.h"
#include "app/ClientSession.h"
#include "protocol/DispatchEffects.h"

#include <QWidget>

namespace pelmo {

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

    bool managerMode() const override;
    QString writerFieldText() const override;
    QString workPage() const override;

    void addChatBubble(ChatSide side, const QString& line) override;
    void addAnswerToCurrentBox(const QString& line) override;
    void storeReceivedPicture(const QString& bitmapText) override;
    FloatRect drawKnowledgeBadge(const QString& decodedContext, int tag) override;
    void drawKnowledge() override;
    void saveOverlayPicture() override;
    void handOffUpdate() override;
    void clearChatView() override;

private:
    QWidget& m_window;
    ClientSession& m_session;
    TfrmChat* m_panel = nullptr;
    TUIThread* m_updater = nullptr;
    DrawingState* m_drawing = nullptr;
};

} // namespace pelmo
