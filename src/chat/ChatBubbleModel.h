#pragma once

#include "chat/ChatBubble.h"

#include <QAbstractListModel>

#include <deque>
#include <optional>
#include <vector>

namespace pelmo {

/// The bubbles of the chat view, oldest first. Appending is cheap (a deque, one row insertion for
/// a whole batch); rows are only ever appended or all cleared.
class ChatBubbleModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    /// Qt::DisplayRole gives the text, Qt::ToolTipRole the subtitle as escaped HTML (shown as written).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /// Appends the bubbles in order as one insertion. Their ids must be larger than every id
    /// shown before.
    void append(std::vector<ChatBubble> bubbles);
    void clear();

    const ChatBubble& bubbleAt(int row) const { return m_bubbles[static_cast<std::size_t>(row)]; }
    /// The row of the bubble with `id`, when it is still shown.
    std::optional<int> rowOf(std::uint64_t id) const;
    /// Replaces a shown bubble's subtitle; false when the bubble is gone.
    bool setSubtitle(std::uint64_t id, const QString& subtitle);

private:
    std::deque<ChatBubble> m_bubbles;
};

} // namespace pelmo
