#include "chat/ChatBubbleDelegate.h"

#include "chat/ChatBubbleModel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pelmo {
namespace {

constexpr int kMargin = 6;
constexpr int kAvatarSize = 20;
constexpr int kGap = 6;
constexpr int kPadding = 8;
constexpr int kRadius = 8;
constexpr int kFreeSide = 30; ///< room kept free on the other side, so each side reads as one column
constexpr int kTextFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere;

QString shownText(const QString& text) {
    if (!text.contains(u'\r')) {
        return text;
    }
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

} // namespace

QFont ChatBubbleDelegate::smallFontFor(const QFont& font) {
    QFont small = font;
    if (font.pointSizeF() > 0) {
        small.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.5));
    }
    return small;
}

BubbleGeometry layOutBubble(const ChatBubble& bubble, int width, const QFont& textFont, const QFont& smallFont) {
    const QFontMetrics textMetrics(textFont);
    const QFontMetrics smallMetrics(smallFont);
    const int maxBubbleWidth = std::max(2 * kPadding + 10, width - 2 * kMargin - kAvatarSize - kGap - kFreeSide);
    const QRect measured = textMetrics.boundingRect(QRect(0, 0, maxBubbleWidth - 2 * kPadding, 1 << 24), kTextFlags,
                                                    shownText(bubble.text));
    const int textWidth = std::max(measured.width(), 1);
    const int textHeight = std::max(measured.height(), textMetrics.height());
    const int bubbleWidth = textWidth + 2 * kPadding;
    const int titleHeight = bubble.title.isEmpty() ? 0 : smallMetrics.height() + 2;
    const int subtitleHeight = smallMetrics.height() + 2;

    BubbleGeometry g;
    const bool left = bubble.position == ChatSide::Left;
    const int avatarX = left ? kMargin : width - kMargin - kAvatarSize;
    const int bubbleX = left ? avatarX + kAvatarSize + kGap : avatarX - kGap - bubbleWidth;
    const int top = kMargin;
    g.avatar = QRect(avatarX, top + titleHeight, kAvatarSize, kAvatarSize);
    g.bubble = QRect(bubbleX, top + titleHeight, bubbleWidth, textHeight + 2 * kPadding);
    g.text = g.bubble.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int columnX = left ? bubbleX : kMargin;
    const int columnWidth = left ? width - bubbleX - kMargin : avatarX - kGap - kMargin;
    g.title = titleHeight == 0 ? QRect() : QRect(columnX, top, columnWidth, titleHeight);
    g.subtitle = QRect(columnX, g.bubble.bottom() + 2, columnWidth, subtitleHeight);
    g.size = QSize(width, g.subtitle.bottom() + 1 + kMargin);
    return g;
}

ChatBubbleDelegate::ChatBubbleDelegate(const ChatBubbleModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ChatBubble& bubble = m_model.bubbleAt(index.row());
    if (bubble.layoutWidth != m_rowWidth) {
        bubble.layoutSize = layOutBubble(bubble, m_rowWidth, option.font, smallFontFor(option.font)).size;
        bubble.layoutWidth = m_rowWidth;
    }
    return bubble.layoutSize;
}

QRect ChatBubbleDelegate::bubbleRect(const QModelIndex& index, const QRect& row, const QFont& font) const {
    const ChatBubble& bubble = m_model.bubbleAt(index.row());
    return layOutBubble(bubble, row.width(), font, smallFontFor(font)).bubble.translated(row.topLeft());
}

void ChatBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ChatBubble& bubble = m_model.bubbleAt(index.row());
    const QFont small = smallFontFor(option.font);
    const BubbleGeometry g = layOutBubble(bubble, option.rect.width(), option.font, small);
    const QPoint origin = option.rect.topLeft();
    const bool left = bubble.position == ChatSide::Left;
    const int sideAlign = left ? Qt::AlignLeft : Qt::AlignRight;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!bubble.avatar.isNull()) {
        painter->drawPixmap(g.avatar.translated(origin), bubble.avatar);
    }
    painter->setFont(small);
    painter->setPen(QColor(0x40, 0x40, 0x40));
    if (!g.title.isNull()) {
        painter->drawText(g.title.translated(origin), sideAlign | Qt::AlignVCenter, bubble.title);
    }
    painter->setPen(QColor(0x70, 0x70, 0x70));
    painter->drawText(g.subtitle.translated(origin), sideAlign | Qt::AlignTop, bubble.subtitle);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(g.bubble.translated(origin)).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter->setPen(QColor(0xC8, 0xC8, 0xC8));
    painter->setBrush(QColor::fromRgba(bubble.color));
    painter->drawPath(shape);
    painter->setFont(option.font);
    painter->setPen(QColor::fromRgba(bubble.textColor));
    painter->drawText(g.text.translated(origin), kTextFlags | Qt::AlignLeft | Qt::AlignTop, shownText(bubble.text));
    painter->restore();
}

} // namespace pelmo
