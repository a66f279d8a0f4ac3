#pragma once

#include "chat/ChatBubble.h"
#include "common/UiScale.h"

#include <QListView>

#include <cstdint>
#include <optional>
#include <vector>

namespace pelmo {

class ChatBubbleDelegate;
class ChatBubbleModel;

/// The chat view `kschtvwChat`: a list of bubbles (a model of bubbles painted by a delegate), so
/// that thousands of them scroll smoothly and adding one is cheap. Bubbles added between
/// BeginUpdate and EndUpdate reach the list as one insertion. A drag over a bubble's text selects
/// it, Ctrl+C copies the selection. UI thread only.
class ChatView final : public QListView {
    Q_OBJECT
public:
    /// Avatars, margins and paddings are design lengths times `ui`.
    explicit ChatView(QWidget* parent = nullptr, UiScale ui = UiScale());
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

    /// Selects the shown text of the bubble in `row` from `from` to `to` (clamped to it).
    void selectText(int row, int from, int to);
    /// The selected text, as copied; empty when nothing is selected.
    QString selectedText() const;
    /// The bubble whose text is selected; nothing when no text is.
    std::optional<std::uint64_t> selectedBubble() const;
    /// Puts the selected text on the clipboard (and the X11 selection); false when none is selected.
    bool copySelection();
    /// Puts on the clipboard the selected part of bubble `id`'s text, or its whole text when
    /// nothing of it is selected; false when the bubble is gone.
    bool copyBubbleText(std::uint64_t id);

signals:
    /// A left click on a bubble (not on the free space beside it, nor on its "전체 보기").
    void ChatBubbleClick(const pelmo::ChatBubble& bubble);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The place in the shown text of the bubble in `row` nearest to the viewport point `at`.
    int textPositionAt(int row, QPoint at) const;
    void showSelection();
    void clearSelection();

    struct Selection {
        std::uint64_t bubble = 0; ///< 0: nothing selected
        int anchor = 0;
        int position = 0;
        int from() const { return std::min(anchor, position); }
        int to() const { return std::max(anchor, position); }
    };
    struct Press {
        QPoint at;
        std::uint64_t bubble = 0; ///< the bubble pressed on; 0: none
        int row = -1;
        int position = 0; ///< where in its text
        bool selecting = false;
    };

    UiScale m_ui;
    Selection m_selection;
    std::optional<Press> m_press;
    ChatBubbleModel* m_model = nullptr;
    ChatBubbleDelegate* m_delegate = nullptr;
    std::vector<ChatBubble> m_pending;
    int m_updateDepth = 0;
    std::uint64_t m_nextId = 1;
};

} // namespace pelmo
