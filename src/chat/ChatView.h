#pragma once

#include "chat/ChatBubble.h"

#include <QListView>

#include <cstdint>
#include <optional>
#include <vector>

namespace pelmo {

class ChatBubbleDelegate;
class ChatBubbleModel;

/// The chat view `kschtvwChat`: a list of bubbles (a model of bubbles painted by a delegate), so
/// that thousands of them scroll smoothly and adding one is cheap. Bubbles added between
/// BeginUpdate and EndUpdate reach the list as one insertion. UI thread only.
class ChatView final : public QListView {
    Q_OBJECT
public:
    explicit ChatView(QWidget* parent = nullptr);
    ~ChatView() override;
    ChatView(const ChatView&) = delete;
    ChatView& operator=(const ChatView&) = delete;
    ChatView(ChatView&&) = delete;
    ChatView& operator=(ChatView&&) = delete;

    /// Adds a bubble after every other one and returns its id (the bubble's own id is ignored).
    std::uint64_t AddChatBubble(ChatBubble bubble);
    /// Calls nest; the bubbles are inserted when the outermost update ends.
    void BeginUpdate();
    void EndUpdate();
    /// Shows the newest bubble.
    void ScrollToEnd();
    /// Removes every bubble, also those of an update still open.
    void ClearChatView();

    /// Bubbles in the list (not those of an open update).
    int bubbleCount() const;
    const ChatBubble& bubbleAt(int row) const;
    /// The subtitle of a bubble still shown (or still waiting in an open update).
    std::optional<QString> subtitleOf(std::uint64_t id) const;
    /// Replaces the subtitle of a bubble still shown (or still waiting in an open update); false
    /// when it is gone.
    bool setBubbleSubtitle(std::uint64_t id, const QString& subtitle);
    /// Where a bubble is drawn, in viewport coordinates; empty when it is not shown.
    QRect bubbleRect(int row) const;
    /// Where a bubble that shows only the start of its text offers the whole text, in viewport
    /// coordinates; empty when its text is shown whole or it is not shown.
    QRect moreRect(int row) const;
    /// Opens a window with the whole text of a bubble; it closes itself and goes with the view.
    QWidget* showWholeText(int row);

signals:
    /// A left click on a bubble (not on the free space beside it, nor on its "전체 보기").
    void ChatBubbleClick(const pelmo::ChatBubble& bubble);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ChatBubbleModel* m_model = nullptr;
    ChatBubbleDelegate* m_delegate = nullptr;
    std::vector<ChatBubble> m_pending;
    int m_updateDepth = 0;
    std::uint64_t m_nextId = 1;
};

} // namespace pelmo
