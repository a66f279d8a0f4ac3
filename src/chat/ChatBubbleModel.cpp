#include "chat/ChatBubbleModel.h"

#include "chat/BubbleText.h"

#include <QTextDocument>

#include <algorithm>
#include <iterator>

namespace pelmo {
namespace {

// Qt shows a tooltip as HTML when it merely looks like HTML (and then loads the pictures it
// names), so server text goes out already escaped: it reads as written and loads nothing.
QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString()
                          : Qt::convertFromPlainText(shortPlainText(text, kBubbleLabelChars), Qt::WhiteSpaceNoWrap);
}

} // namespace

int ChatBubbleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_bubbles.size());
}

QVariant ChatBubbleModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ChatBubble& bubble = bubbleAt(index.row());
    switch (role) {
    case Qt::DisplayRole: return bubble.text;
    case Qt::ToolTipRole: return plainToolTip(bubble.subtitle);
    default: return {};
    }
}

void ChatBubbleModel::append(std::vector<ChatBubble> bubbles) {
    if (bubbles.empty()) {
        return;
    }
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row + static_cast<int>(bubbles.size()) - 1);
    std::move(bubbles.begin(), bubbles.end(), std::back_inserter(m_bubbles));
    endInsertRows();
}

void ChatBubbleModel::clear() {
    beginResetModel();
    m_bubbles.clear();
    endResetModel();
}

std::optional<int> ChatBubbleModel::rowOf(std::uint64_t id) const {
    // Ids grow with the rows, so the rows are sorted by id.
    const auto it = std::lower_bound(m_bubbles.begin(), m_bubbles.end(), id,
                                     [](const ChatBubble& bubble, std::uint64_t wanted) { return bubble.id < wanted; });
    if (it == m_bubbles.end() || it->id != id) {
        return std::nullopt;
    }
    return static_cast<int>(it - m_bubbles.begin());
}

bool ChatBubbleModel::setSubtitle(std::uint64_t id, const QString& subtitle) {
    const auto row = rowOf(id);
    if (!row) {
        return false;
    }
    ChatBubble& bubble = m_bubbles[static_cast<std::size_t>(*row)];
    bubble.subtitle = subtitle;
    bubble.layout.reset();
    const QModelIndex at = index(*row);
    emit dataChanged(at, at);
    return true;
}

} // namespace pelmo
