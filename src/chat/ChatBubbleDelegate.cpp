#include "chat/ChatBubbleDelegate.h"

#include "chat/BubbleText.h"
#include "chat/ChatBubbleModel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace pelmo {
namespace {

constexpr int kMargin = 6;
constexpr int kAvatarSize = 20;
constexpr int kGap = 6;
constexpr int kPadding = 8;
constexpr int kRadius = 8;
constexpr int kFreeSide = 30; ///< room kept free on the other side, so each side reads as one column

const QColor kMoreColor(0x1A, 0x5F, 0xB4);

QString moreText() { return QStringLiteral("전체 보기"); }

// Wraps at word boundaries, and anywhere inside a word too long for the line; returns the size of
// the laid-out lines.
QSize layOutLines(QTextLayout& layout, const QString& text, const QFont& font, int lineWidth) {
    QString lines = text;
    lines.replace(u'\n', QChar(QChar::LineSeparator));
    layout.setText(lines);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(y))};
}

} // namespace

QFont ChatBubbleDelegate::smallFontFor(const QFont& font) {
    QFont small = font;
    if (font.pointSizeF() > 0) {
        small.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.5));
    }
    return small;
}

std::shared_ptr<const BubbleLayout> layOutBubble(const ChatBubble& bubble, int width, const QFont& textFont) {
    auto made = std::make_shared<BubbleLayout>();
    made->width = width;
    made->font = textFont;
    const QFont smallFont = ChatBubbleDelegate::smallFontFor(textFont);
    const QFontMetrics textMetrics(textFont);
    const QFontMetrics smallMetrics(smallFont);
    const int maxBubbleWidth = std::max(2 * kPadding + 10, width - 2 * kMargin - kAvatarSize - kGap - kFreeSide);

    const BubbleShownText shown = shownBubbleText(bubble.text);
    made->cut = shown.cut;
    made->text = shown.text;
    made->lineWidth = maxBubbleWidth - 2 * kPadding;
    // Measured here, laid out again when painted: the lines are kept only for bubbles on show.
    QTextLayout measured;
    const QSize lines = layOutLines(measured, made->text, textFont, made->lineWidth);
    const int moreHeight = shown.cut ? smallMetrics.height() + 4 : 0;
    const int moreWidth = shown.cut ? smallMetrics.horizontalAdvance(moreText()) : 0;
    const int textWidth = std::clamp(std::max(lines.width(), moreWidth), 1, maxBubbleWidth - 2 * kPadding);
    const int textHeight = std::max(lines.height(), textMetrics.height());
    const int bubbleWidth = textWidth + 2 * kPadding;
    const QString title = shortPlainText(bubble.title, kBubbleLabelChars);
    const int titleHeight = title.isEmpty() ? 0 : smallMetrics.height() + 2;
    const int subtitleHeight = smallMetrics.height() + 2;

    BubbleGeometry& g = made->geometry;
    const bool left = bubble.position == ChatSide::Left;
    const int avatarX = left ? kMargin : width - kMargin - kAvatarSize;
    const int bubbleX = left ? avatarX + kAvatarSize + kGap : avatarX - kGap - bubbleWidth;
    const int top = kMargin;
    g.avatar = QRect(avatarX, top + titleHeight, kAvatarSize, kAvatarSize);
    g.bubble = QRect(bubbleX, top + titleHeight, bubbleWidth, textHeight + moreHeight + 2 * kPadding);
    g.text = QRect(bubbleX + kPadding, g.bubble.top() + kPadding, textWidth, textHeight);
    g.more = shown.cut ? QRect(g.text.left(), g.text.bottom() + 1 + 4, textWidth, moreHeight - 4) : QRect();
    const int columnX = left ? bubbleX : kMargin;
    const int columnWidth = left ? width - bubbleX - kMargin : avatarX - kGap - kMargin;
    g.title = titleHeight == 0 ? QRect() : QRect(columnX, top, columnWidth, titleHeight);
    g.subtitle = QRect(columnX, g.bubble.bottom() + 2, columnWidth, subtitleHeight);
    g.size = QSize(width, g.subtitle.bottom() + 1 + kMargin);
    made->title = smallMetrics.elidedText(title, Qt::ElideRight, std::max(columnWidth, 0));
    made->subtitle =
        smallMetrics.elidedText(shortPlainText(bubble.subtitle, kBubbleLabelChars), Qt::ElideRight, columnWidth);
    return made;
}

ChatBubbleDelegate::ChatBubbleDelegate(const ChatBubbleModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {}

const BubbleLayout& ChatBubbleDelegate::layoutOf(const QModelIndex& index, int width, const QFont& font) const {
    const ChatBubble& bubble = m_model.bubbleAt(index.row());
    if (!bubble.layout || bubble.layout->width != width || bubble.layout->font != font) {
        bubble.layout = layOutBubble(bubble, width, font);
    }
    return *bubble.layout;
}

const QTextLayout& ChatBubbleDelegate::linesFor(const BubbleLayout& layout) const {
    if (!layout.lines) {
        layout.lines = std::make_unique<QTextLayout>();
        layOutLines(*layout.lines, layout.text, layout.font, layout.lineWidth);
    }
    return *layout.lines;
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return layoutOf(index, m_rowWidth, option.font).geometry.size;
}

QRect ChatBubbleDelegate::bubbleRect(const QModelIndex& index, const QRect& row, const QFont& font) const {
    return layoutOf(index, row.width(), font).geometry.bubble.translated(row.topLeft());
}

void ChatBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ChatBubble& bubble = m_model.bubbleAt(index.row());
    const BubbleLayout& layout = layoutOf(index, option.rect.width(), option.font);
    const BubbleGeometry& g = layout.geometry;
    const QTextLayout& lines = linesFor(layout);
    // Only the bubbles painted last keep their lines: thousands of bubbles hold their places only.
    layout.paintedAt = ++m_paints;
    m_painted.emplace_back(bubble.layout, layout.paintedAt);
    while (m_painted.size() > kKeptLines) {
        const auto [oldest, paintedAt] = m_painted.front();
        m_painted.pop_front();
        const auto kept = oldest.lock();
        if (kept && kept->paintedAt == paintedAt && kept.get() != &layout) {
            kept->lines.reset();
        }
    }
    const QPoint origin = option.rect.topLeft();
    const bool left = bubble.position == ChatSide::Left;
    const int sideAlign = left ? Qt::AlignLeft : Qt::AlignRight;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!bubble.avatar.isNull()) {
        painter->drawPixmap(g.avatar.translated(origin), bubble.avatar);
    }
    painter->setFont(smallFontFor(option.font));
    painter->setPen(QColor(0x40, 0x40, 0x40));
    if (!g.title.isNull()) {
        painter->drawText(g.title.translated(origin), sideAlign | Qt::AlignVCenter, layout.title);
    }
    painter->setPen(QColor(0x70, 0x70, 0x70));
    painter->drawText(g.subtitle.translated(origin), sideAlign | Qt::AlignTop, layout.subtitle);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(g.bubble.translated(origin)).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter->setPen(QColor(0xC8, 0xC8, 0xC8));
    painter->setBrush(QColor::fromRgba(bubble.color));
    painter->drawPath(shape);
    if (layout.cut) {
        painter->setPen(kMoreColor);
        painter->drawText(g.more.translated(origin), Qt::AlignLeft | Qt::AlignVCenter, moreText());
    }
    painter->setFont(option.font);
    painter->setPen(QColor::fromRgba(bubble.textColor));
    lines.draw(painter, g.text.translated(origin).topLeft(), {}, option.rect);
    painter->restore();
}

} // namespace pelmo
