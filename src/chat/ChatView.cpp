#include "chat/ChatView.h"

#include "chat/ChatBubbleDelegate.h"
#include "chat/ChatBubbleModel.h"
#include "chat/ChatBubbleTextWindow.h"

#include <QMouseEvent>
#include <QScrollBar>

namespace pelmo {

ChatView::ChatView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("kschtvwChat"));
    m_model = new ChatBubbleModel(this);
    m_delegate = new ChatBubbleDelegate(*m_model, this);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Bubbles are laid out for the viewport's width: a scroll bar that came and went would lay
    // every bubble out again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    // A tinted ground, so that white bubbles stand out.
    QPalette ground = palette();
    ground.setColor(QPalette::Base, QColor(0xB2, 0xC7, 0xDA));
    setPalette(ground);
    m_delegate->setRowWidth(viewport()->width());
}

ChatView::~ChatView() = default;

std::uint64_t ChatView::AddChatBubble(ChatBubble bubble) {
    bubble.id = m_nextId++;
    const std::uint64_t id = bubble.id;
    m_pending.push_back(std::move(bubble));
    if (m_updateDepth == 0) {
        m_model->append(std::exchange(m_pending, {}));
    }
    return id;
}

void ChatView::BeginUpdate() { ++m_updateDepth; }

void ChatView::EndUpdate() {
    if (m_updateDepth > 0 && --m_updateDepth == 0) {
        m_model->append(std::exchange(m_pending, {}));
    }
}

void ChatView::ScrollToEnd() { scrollToBottom(); }

void ChatView::ClearChatView() {
    m_pending.clear();
    m_model->clear();
}

int ChatView::bubbleCount() const { return m_model->rowCount(); }

const ChatBubble& ChatView::bubbleAt(int row) const { return m_model->bubbleAt(row); }

std::optional<QString> ChatView::subtitleOf(std::uint64_t id) const {
    for (const ChatBubble& waiting : m_pending) {
        if (waiting.id == id) {
            return waiting.subtitle;
        }
    }
    const auto row = m_model->rowOf(id);
    return row ? std::optional<QString>(m_model->bubbleAt(*row).subtitle) : std::nullopt;
}

bool ChatView::setBubbleSubtitle(std::uint64_t id, const QString& subtitle) {
    for (ChatBubble& waiting : m_pending) {
        if (waiting.id == id) {
            waiting.subtitle = subtitle;
            return true;
        }
    }
    return m_model->setSubtitle(id, subtitle);
}

QRect ChatView::bubbleRect(int row) const {
    const QModelIndex index = m_model->index(row);
    const QRect rowRect = visualRect(index);
    return rowRect.isValid() ? m_delegate->bubbleRect(index, rowRect, font()) : QRect();
}

QRect ChatView::moreRect(int row) const {
    const QModelIndex index = m_model->index(row);
    const QRect rowRect = visualRect(index);
    if (!rowRect.isValid()) {
        return {};
    }
    const QRect more = m_delegate->layoutOf(index, rowRect.width(), font()).geometry.more;
    return more.isNull() ? QRect() : more.translated(rowRect.topLeft());
}

QWidget* ChatView::showWholeText(int row) {
    auto* window = new ChatBubbleTextWindow(m_model->bubbleAt(row).text, this);
    window->setFont(font());
    window->show();
    return window;
}

void ChatView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && moreRect(index.row()).contains(event->position().toPoint())) {
        showWholeText(index.row());
    } else if (index.isValid() && bubbleRect(index.row()).contains(event->position().toPoint())) {
        emit ChatBubbleClick(m_model->bubbleAt(index.row()));
    }
}

void ChatView::resizeEvent(QResizeEvent* event) {
    const bool widthChanged = m_delegate->rowWidth() != viewport()->width();
    m_delegate->setRowWidth(viewport()->width());
    QListView::resizeEvent(event);
    // The list keeps its rows' heights when only the width changes; the bubbles' heights change with it.
    if (widthChanged) {
        scheduleDelayedItemsLayout();
    }
}

} // namespace pelmo
