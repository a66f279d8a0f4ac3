/*
 * Runs the chat list: bubbles wait in m_pending, then go to the model, which the delegate paints
 * and measures for the viewport's width. AddChatBubble gives each bubble a fresh id. Outside an
 * update, it hands m_pending to the model at once. BeginUpdate and EndUpdate count nesting, so a
 * batch lands as one append when the count returns to zero. Lookups by id search m_pending first,
 * then the model, and text selection lives in m_selection, driven by the mouse handlers through
 * m_press.
 */
#include "chat/ChatView.h"

#include "chat/BubbleText.h"
#include "chat/ChatBubbleDelegate.h"
#include "chat/ChatBubbleModel.h"
#include "chat/ChatBubbleTextWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace pelmo {

// The delegate is built from the model, so the model must exist first. Both are children of the
// view and go with it.
ChatView::ChatView(QWidget* parent, UiScale ui) : QListView(parent), m_ui(ui) {
    setObjectName(QStringLiteral("kschtvwChat"));
    m_model = new ChatBubbleModel(this);
    m_delegate = new ChatBubbleDelegate(*m_model, ui, this);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click on a bubble leaves the keyboard with the message field; only a selection takes it,
    // so that Ctrl+C copies what was selected.
    setFocusPolicy(Qt::NoFocus);
    // Tracking delivers moves with no button pressed, which mouseMoveEvent uses to switch between
    // the I-beam and the arrow cursor.
    viewport()->setMouseTracking(true);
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
    // Seeds the delegate with the real viewport width for the first layout; resizeEvent keeps it
    // current.
    m_delegate->setRowWidth(viewport()->width());
}

ChatView::~ChatView() = default;

// Ids start at 1 and only grow, so 0 never names a bubble; Selection and Press use 0 as "none".
// Example: with m_nextId 7 and no open update, the bubble gets id 7, goes to the model at once and
// 7 is returned.
std::uint64_t ChatView::AddChatBubble(ChatBubble bubble) {
    bubble.id = m_nextId++;
    const std::uint64_t id = bubble.id;
    m_pending.push_back(std::move(bubble));
    if (m_updateDepth == 0) {
        // std::exchange empties m_pending as its contents move, so nothing is appended twice.
        m_model->append(std::exchange(m_pending, {}));
    }
    return id;
}

void ChatView::BeginUpdate() { ++m_updateDepth; }

void ChatView::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored. Example: Begin, Begin, three adds,
    // End leaves depth 1 and nothing appended; the second End appends all three in one call.
    if (m_updateDepth > 0 && --m_updateDepth == 0) {
        m_model->append(std::exchange(m_pending, {}));
    }
}

void ChatView::ScrollToEnd() { scrollToBottom(); }

// The press is dropped too, so a drag in progress cannot go on selecting in a bubble that is gone;
// the update depth is left as it is.
void ChatView::ClearChatView() {
    clearSelection();
    m_press.reset();
    m_pending.clear();
    m_model->clear();
}

int ChatView::bubbleCount() const { return m_model->rowCount(); }

const ChatBubble& ChatView::bubbleAt(int row) const { return m_model->bubbleAt(row); }

// Waiting bubbles are not in the model yet, so they are searched first; each id is issued once, so
// the two never clash.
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
    // The delegate is asked only when visualRect gives a valid rectangle for the row.
    return rowRect.isValid() ? m_delegate->bubbleRect(index, rowRect, font()) : QRect();
}

QRect ChatView::moreRect(int row) const {
    const QModelIndex index = m_model->index(row);
    const QRect rowRect = visualRect(index);
    if (!rowRect.isValid()) {
        return {};
    }
    // The delegate's layout is in row coordinates, so the area is moved by the row's top-left; a
    // null area means the whole text is shown.
    const QRect more = m_delegate->layoutOf(index, rowRect.width(), font()).geometry.more;
    return more.isNull() ? QRect() : more.translated(rowRect.topLeft());
}

QWidget* ChatView::showWholeText(int row) {
    // Parented to the view, so it goes with it; its size passes through m_ui to scale like the
    // bubbles.
    auto* window = new ChatBubbleTextWindow(m_model->bubbleAt(row).text, this);
    window->setFont(font());
    window->resize(m_ui(window->size()));
    window->show();
    return window;
}

int ChatView::textPositionAt(int row, QPoint at) const {
    const QModelIndex index = m_model->index(row);
    return m_delegate->textPositionAt(index, visualRect(index), font(), at);
}

void ChatView::selectText(int row, int from, int to) {
    // A row out of range clears any selection instead.
    if (row < 0 || row >= m_model->rowCount()) {
        clearSelection();
        return;
    }
    const ChatBubble& bubble = m_model->bubbleAt(row);
    // Positions are clamped to the text as shown, not the raw text. Example: 3 to 99 on a
    // 20-character shown text selects 3 to 20.
    const int length = static_cast<int>(shownBubbleText(bubble.text).text.size());
    m_selection = {bubble.id, std::clamp(from, 0, length), std::clamp(to, 0, length)};
    showSelection();
}

QString ChatView::selectedText() const {
    // The selection is kept by id, so it survives rows moving; once the bubble is removed, rowOf
    // finds nothing and the result is empty.
    const auto row = m_selection.bubble != 0 ? m_model->rowOf(m_selection.bubble) : std::nullopt;
    return row ? copiedBubbleText(m_model->bubbleAt(*row).text, m_selection.from(), m_selection.to()) : QString();
}

std::optional<std::uint64_t> ChatView::selectedBubble() const {
    // An empty selection (from equals to), as a click leaves, counts as none, so copying does
    // nothing.
    if (m_selection.bubble == 0 || m_selection.from() == m_selection.to() || !m_model->rowOf(m_selection.bubble)) {
        return std::nullopt;
    }
    return m_selection.bubble;
}

namespace {

void putOnClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // Where a primary selection exists (X11), the text goes there too.
    if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}

} // namespace

bool ChatView::copySelection() {
    if (!selectedBubble()) {
        return false;
    }
    putOnClipboard(selectedText());
    return true;
}

bool ChatView::copyBubbleText(std::uint64_t id) {
    // When this bubble holds a non-empty selection, only that part is copied.
    if (selectedBubble() == id) {
        return copySelection();
    }
    const auto row = m_model->rowOf(id);
    if (!row) {
        return false;
    }
    const QString& text = m_model->bubbleAt(*row).text;
    // The whole shown text, 0 to its shown length, goes through copiedBubbleText, so a full copy
    // is made the same way as a selection's.
    putOnClipboard(copiedBubbleText(text, 0, shownBubbleText(text).text.size()));
    return true;
}

void ChatView::showSelection() {
    m_delegate->setSelection(m_selection.bubble, m_selection.from(), m_selection.to());
    viewport()->update();
}

void ChatView::clearSelection() {
    // Repaints only when something was selected.
    if (m_selection.bubble != 0) {
        m_selection = {};
        showSelection();
    }
}

void ChatView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    // Any earlier press is forgotten. A press beside a bubble or on its "more" area keeps bubble
    // 0, so moves do not select from it.
    m_press.reset();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    Press press{at};
    if (index.isValid() && bubbleRect(index.row()).contains(at) && !moreRect(index.row()).contains(at)) {
        press.bubble = m_model->bubbleAt(index.row()).id;
        press.row = index.row();
        press.position = textPositionAt(index.row(), at);
    }
    m_press = press;
}

void ChatView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton) || !m_press || m_press->bubble == 0) {
        const QModelIndex index = indexAt(at);
        const bool overText =
            index.isValid() && bubbleRect(index.row()).contains(at) && !moreRect(index.row()).contains(at);
        viewport()->setCursor(overText ? Qt::IBeamCursor : Qt::ArrowCursor);
        QListView::mouseMoveEvent(event);
        return;
    }
    // The row may have moved since the press (an answer came in): follow the bubble.
    const auto row = m_model->rowOf(m_press->bubble);
    if (!row) {
        m_press.reset();
        return;
    }
    // A press stays a click until the mouse moves the platform's drag distance. Example: with a
    // distance of 10, a move of 4 right and 3 down (length 7) selects nothing.
    if (!m_press->selecting && (at - m_press->at).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    if (!m_press->selecting) {
        m_press->selecting = true;
        // The view takes focus only once a drag selects, so Ctrl+C then reaches keyPressEvent.
        setFocus(Qt::MouseFocusReason);
    }
    // The anchor stays at the press and the other end follows the mouse; from() and to() order
    // them, so dragging backwards works.
    m_selection = {m_press->bubble, m_press->position, textPositionAt(*row, at)};
    showSelection();
}

void ChatView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Taken and cleared in one step, so the next press starts fresh even when this handler returns
    // early.
    const std::optional<Press> press = std::exchange(m_press, std::nullopt);
    if (press && press->selecting) {
        return; // a drag selects; it opens no menu
    }
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // A click keeps the selection it falls into, so that the bubble's menu can copy it.
    const bool intoSelection = press && press->bubble != 0 && press->bubble == m_selection.bubble &&
                               press->position >= m_selection.from() && press->position < m_selection.to();
    if (!intoSelection) {
        clearSelection();
    }
    // The "more" area is tested first: a click there opens the whole text and emits no
    // ChatBubbleClick.
    if (index.isValid() && moreRect(index.row()).contains(at)) {
        showWholeText(index.row());
    } else if (index.isValid() && bubbleRect(index.row()).contains(at)) {
        emit ChatBubbleClick(m_model->bubbleAt(index.row()));
    }
}

void ChatView::keyPressEvent(QKeyEvent* event) {
    // Accepted even with nothing selected, so the copy keys never reach the base class.
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ChatView::resizeEvent(QResizeEvent* event) {
    // Compared before the delegate is updated, since its stored width is what tells whether the
    // width changed.
    const bool widthChanged = m_delegate->rowWidth() != viewport()->width();
    m_delegate->setRowWidth(viewport()->width());
    QListView::resizeEvent(event);
    // The list keeps its rows' heights when only the width changes; the bubbles' heights change with it.
    if (widthChanged) {
        // Makes the view ask the delegate for every row's size again.
        scheduleDelayedItemsLayout();
    }
}

} // namespace pelmo
