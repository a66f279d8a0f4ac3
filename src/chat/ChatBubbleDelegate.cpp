/*
 * Lays out and paints chat bubbles for a ChatBubbleModel. layOutBubble computes every part's
 * rectangle and the capped, elided strings once; layoutOf caches that result in the bubble and
 * remakes it when the width or font differs. The text's QTextLayout lines are made lazily by
 * linesFor, and paint drops them again for bubbles that fall out of the last kKeptLines painted,
 * so memory stays bounded in long chats. textPositionAt and setSelection work in positions of the
 * shown text, which paint turns into a highlighted format range.
 */
#include "chat/ChatBubbleDelegate.h"

#include "chat/BubbleText.h"
#include "chat/ChatBubbleModel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace pelmo {
namespace {

const QColor kMoreColor(0x1A, 0x5F, 0xB4);

QString moreText() { return QStringLiteral("전체 보기"); }

} // namespace

BubbleMetrics BubbleMetrics::at(UiScale ui) {
    const BubbleMetrics design;
    BubbleMetrics scaled;
    scaled.margin = ui(design.margin);
    scaled.avatar = ui(design.avatar);
    scaled.gap = ui(design.gap);
    scaled.padding = ui(design.padding);
    scaled.radius = ui(design.radius);
    scaled.freeSide = ui(design.freeSide);
    scaled.labelGap = ui(design.labelGap);
    scaled.moreGap = ui(design.moreGap);
    // Each design length goes through ui; only the border is kept at least 1, so it never vanishes
    // when scaled down.
    scaled.border = std::max(1.0, ui(design.border));
    return scaled;
}

QSize layOutBubbleLines(QTextLayout& layout, const QString& text, const QFont& font, int lineWidth) {
    QString lines = text;
    // One character replaces one character, so positions in the layout still match the shown text
    // while each line feed still breaks the line.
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
    // Lines are stacked top to bottom; y ends as the total height and widest as the longest
    // natural line width, both rounded up on return.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(y))};
}

QFont ChatBubbleDelegate::smallFontFor(const QFont& font) {
    QFont small = font;
    if (font.pointSizeF() > 0) {
        // Only point-sized fonts shrink; a pixel-sized font reports -1 and is returned unchanged.
        // A 9 pt font gives 7.5 pt, and nothing goes below 6 pt.
        small.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.5));
    }
    return small;
}

std::shared_ptr<const BubbleLayout> layOutBubble(const ChatBubble& bubble, int width, const QFont& textFont,
                                                 const BubbleMetrics& m) {
    auto made = std::make_shared<BubbleLayout>();
    made->width = width;
    made->font = textFont;
    const QFont smallFont = ChatBubbleDelegate::smallFontFor(textFont);
    const QFontMetrics textMetrics(textFont);
    const QFontMetrics smallMetrics(smallFont);
    // The bubble gets the row minus margins, avatar, gap and free side, but never less than the
    // padding plus 10. With the design metrics and width 300: 300 − 12 − 20 − 6 − 30 = 232, so
    // lines wrap at 216.
    const int maxBubbleWidth = std::max(2 * m.padding + 10, width - 2 * m.margin - m.avatar - m.gap - m.freeSide);

    const BubbleShownText shown = shownBubbleText(bubble.text);
    made->cut = shown.cut;
    made->text = shown.text;
    made->lineWidth = maxBubbleWidth - 2 * m.padding;
    // Measured here, laid out again when painted: the lines are kept only for bubbles on show.
    QTextLayout measured;
    const QSize lines = layOutBubbleLines(measured, made->text, textFont, made->lineWidth);
    // A cut text adds a "전체 보기" line of small-font height below it, and the text column widens to
    // fit that label.
    const int moreHeight = shown.cut ? smallMetrics.height() + m.moreGap : 0;
    const int moreWidth = shown.cut ? smallMetrics.horizontalAdvance(moreText()) : 0;
    // At least 1 wide, so an empty text still gives a bubble, and never wider than the line width.
    const int textWidth = std::clamp(std::max(lines.width(), moreWidth), 1, maxBubbleWidth - 2 * m.padding);
    // At least one line high, so an empty text keeps the bubble's height.
    const int textHeight = std::max(lines.height(), textMetrics.height());
    const int bubbleWidth = textWidth + 2 * m.padding;
    const QString title = shortPlainText(bubble.title, kBubbleLabelChars);
    // An empty title takes no room, while the subtitle line is always reserved, even when empty.
    const int titleHeight = title.isEmpty() ? 0 : smallMetrics.height() + m.labelGap;
    const int subtitleHeight = smallMetrics.height() + m.labelGap;

    BubbleGeometry& g = made->geometry;
    const bool left = bubble.position == ChatSide::Left;
    // Left bubbles grow rightward from the avatar at the left margin; right ones grow leftward
    // from the avatar at the right margin.
    const int avatarX = left ? m.margin : width - m.margin - m.avatar;
    const int bubbleX = left ? avatarX + m.avatar + m.gap : avatarX - m.gap - bubbleWidth;
    const int top = m.margin;
    g.avatar = QRect(avatarX, top + titleHeight, m.avatar, m.avatar);
    g.bubble = QRect(bubbleX, top + titleHeight, bubbleWidth, textHeight + moreHeight + 2 * m.padding);
    g.text = QRect(bubbleX + m.padding, g.bubble.top() + m.padding, textWidth, textHeight);
    g.more =
        shown.cut ? QRect(g.text.left(), g.text.bottom() + 1 + m.moreGap, textWidth, moreHeight - m.moreGap) : QRect();
    // Title and subtitle share one column: from the bubble to the right margin on the left side,
    // from the left margin to the avatar gap on the right side.
    const int columnX = left ? bubbleX : m.margin;
    const int columnWidth = left ? width - bubbleX - m.margin : avatarX - m.gap - m.margin;
    g.title = titleHeight == 0 ? QRect() : QRect(columnX, top, columnWidth, titleHeight);
    g.subtitle = QRect(columnX, g.bubble.bottom() + m.labelGap, columnWidth, subtitleHeight);
    g.size = QSize(width, g.subtitle.bottom() + 1 + m.margin);
    // Labels are already capped at kBubbleLabelChars, so eliding never measures a long string.
    made->title = smallMetrics.elidedText(title, Qt::ElideRight, std::max(columnWidth, 0));
    made->subtitle =
        smallMetrics.elidedText(shortPlainText(bubble.subtitle, kBubbleLabelChars), Qt::ElideRight, columnWidth);
    return made;
}

ChatBubbleDelegate::ChatBubbleDelegate(const ChatBubbleModel& model, UiScale ui, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_metrics(BubbleMetrics::at(ui)) {}

const BubbleLayout& ChatBubbleDelegate::layoutOf(const QModelIndex& index, int width, const QFont& font) const {
    const ChatBubble& bubble = m_model.bubbleAt(index.row());
    // The cached layout is remade when it is missing or was made for another width or font.
    if (!bubble.layout || bubble.layout->width != width || bubble.layout->font != font) {
        bubble.layout = layOutBubble(bubble, width, font, m_metrics);
    }
    return *bubble.layout;
}

const QTextLayout& ChatBubbleDelegate::linesFor(const BubbleLayout& layout) const {
    // Lines are laid out again on demand after paint dropped them; the member is mutable so a
    // const layout can hold them.
    if (!layout.lines) {
        layout.lines = std::make_unique<QTextLayout>();
        layOutBubbleLines(*layout.lines, layout.text, layout.font, layout.lineWidth);
    }
    return *layout.lines;
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Uses the delegate's row width rather than the option's rect; if paint later sees another
    // width, layoutOf remakes the layout.
    return layoutOf(index, m_rowWidth, option.font).geometry.size;
}

QRect ChatBubbleDelegate::bubbleRect(const QModelIndex& index, const QRect& row, const QFont& font) const {
    return layoutOf(index, row.width(), font).geometry.bubble.translated(row.topLeft());
}

int ChatBubbleDelegate::textPositionAt(const QModelIndex& index, const QRect& row, const QFont& font,
                                       QPoint point) const {
    const BubbleLayout& layout = layoutOf(index, row.width(), font);
    const QTextLayout& lines = linesFor(layout);
    // The point is moved into text coordinates: first by the row's origin, then by the text
    // rectangle's corner, where the lines were placed.
    const QPointF inText = QPointF(point - row.topLeft() - layout.geometry.text.topLeft());
    if (lines.lineCount() == 0 || inText.y() < 0) {
        return 0;
    }
    for (int i = 0; i < lines.lineCount(); ++i) {
        const QTextLine line = lines.lineAt(i);
        // The first line whose bottom lies below the point takes it, and xToCursor gives the
        // nearest cursor position on that line.
        if (inText.y() < line.y() + line.height()) {
            return line.xToCursor(inText.x());
        }
    }
    // Below the last line the point maps to the end of the shown text.
    return static_cast<int>(layout.text.size());
}

void ChatBubbleDelegate::setSelection(std::uint64_t id, int from, int to) {
    // An empty or reversed range clears the selected id, so paint highlights nothing.
    m_selected = from < to ? id : 0;
    m_selectedFrom = from;
    m_selectedTo = to;
}

void ChatBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ChatBubble& bubble = m_model.bubbleAt(index.row());
    const BubbleLayout& layout = layoutOf(index, option.rect.width(), option.font);
    const BubbleGeometry& g = layout.geometry;
    const QTextLayout& lines = linesFor(layout);
    // Only the bubbles painted last keep their lines: thousands of bubbles hold their places only.
    layout.paintedAt = ++m_paints;
    m_painted.emplace_back(bubble.layout, layout.paintedAt);
    // Past kKeptLines entries the oldest are popped; a layout that has since been destroyed has an
    // expired weak pointer and is skipped.
    while (m_painted.size() > kKeptLines) {
        const auto [oldest, paintedAt] = m_painted.front();
        m_painted.pop_front();
        const auto kept = oldest.lock();
        // The layout being painted right now is never dropped, since its lines are drawn below.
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
    // Title and subtitle use the small font; the text font is set back before the lines are drawn.
    painter->setFont(smallFontFor(option.font));
    painter->setPen(QColor(0x40, 0x40, 0x40));
    if (!g.title.isNull()) {
        painter->drawText(g.title.translated(origin), sideAlign | Qt::AlignVCenter, layout.title);
    }
    painter->setPen(QColor(0x70, 0x70, 0x70));
    painter->drawText(g.subtitle.translated(origin), sideAlign | Qt::AlignTop, layout.subtitle);

    QPainterPath shape;
    // The outline is inset by half the pen width, so the stroke stays inside the bubble rectangle.
    const qreal inset = m_metrics.border / 2;
    shape.addRoundedRect(QRectF(g.bubble.translated(origin)).adjusted(inset, inset, -inset, -inset), m_metrics.radius,
                         m_metrics.radius);
    painter->setPen(QPen(QColor(0xC8, 0xC8, 0xC8), m_metrics.border));
    painter->setBrush(QColor::fromRgba(bubble.color));
    painter->drawPath(shape);
    if (layout.cut) {
        painter->setPen(kMoreColor);
        painter->drawText(g.more.translated(origin), Qt::AlignLeft | Qt::AlignVCenter, moreText());
    }
    painter->setFont(option.font);
    painter->setPen(QColor::fromRgba(bubble.textColor));
    QList<QTextLayout::FormatRange> selection;
    // The selection is matched by id rather than row, and 0 means no selection.
    if (m_selected != 0 && bubble.id == m_selected) {
        QTextLayout::FormatRange selected;
        selected.start = m_selectedFrom;
        selected.length = m_selectedTo - m_selectedFrom;
        selected.format.setBackground(option.palette.brush(QPalette::Active, QPalette::Highlight));
        selected.format.setForeground(option.palette.brush(QPalette::Active, QPalette::HighlightedText));
        selection.append(selected);
    }
    // option.rect is passed as the clip, so lines outside the row are not drawn.
    lines.draw(painter, g.text.translated(origin).topLeft(), selection, option.rect);
    painter->restore();
}

} // namespace pelmo
