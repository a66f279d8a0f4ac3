#pragma once

#include "chat/ChatBubble.h"

#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>

namespace pelmo {

class ChatBubbleModel;

/// Where the parts of one bubble go in a row of the given width.
struct BubbleGeometry {
    QRect avatar;
    QRect title;
    QRect bubble;
    QRect text;
    QRect subtitle;
    QSize size; ///< the whole row
};

/// Lays out one bubble: the avatar at its side's edge, the title above the bubble, the wrapped
/// text inside it and the subtitle below it. Positions are relative to the row's top-left corner.
BubbleGeometry layOutBubble(const ChatBubble& bubble, int width, const QFont& textFont, const QFont& smallFont);

/// Paints the bubbles of a ChatBubbleModel. Sizes are measured once per bubble and view width.
class ChatBubbleDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    ChatBubbleDelegate(const ChatBubbleModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The width bubbles are laid out for (the view's viewport width).
    void setRowWidth(int width) { m_rowWidth = width; }
    int rowWidth() const { return m_rowWidth; }

    /// The bubble's rectangle in a row placed at `row`.
    QRect bubbleRect(const QModelIndex& index, const QRect& row, const QFont& font) const;

    static QFont smallFontFor(const QFont& font);

private:
    const ChatBubbleModel& m_model;
    int m_rowWidth = 0;
};

} // namespace pelmo
