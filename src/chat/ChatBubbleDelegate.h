#pragma once

#include "chat/ChatBubble.h"
#include "common/UiScale.h"

#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <cstdint>
#include <deque>
#include <memory>

namespace pelmo {

class ChatBubbleModel;

/// The lengths of a bubble's row in screen pixels: the design's lengths times the display scale,
/// so that avatars, margins and paddings keep their proportion to the text at 150 and 200 %.
struct BubbleMetrics {
    int margin = 6;
    int avatar = 20;
    int gap = 6;
    int padding = 8;
    int radius = 8;
    int freeSide = 30; ///< room kept free on the other side, so each side reads as one column
    int labelGap = 2;  ///< between the bubble and its title or subtitle
    int moreGap = 4;   ///< above the "전체 보기" line
    qreal border = 1;

    static BubbleMetrics at(UiScale ui);
};

/// Where the parts of one bubble go in a row of the given width.
struct BubbleGeometry {
    QRect avatar;
    QRect title;
    QRect bubble;
    QRect text;
    QRect more; ///< the "전체 보기" line of a bubble whose text was cut; empty otherwise
    QRect subtitle;
    QSize size; ///< the whole row
};

/// One bubble laid out for a width and font: its parts' places, its (capped) text and its title and
/// subtitle as shown. Made once, however long the text is; the lines of the text are kept while the
/// bubble is among the last painted ones (and laid out again, capped, when it comes back).
struct BubbleLayout {
    int width = -1;
    QFont font;
    BubbleGeometry geometry;
    QString text;                               ///< what the bubble shows of its text
    int lineWidth = 0;                          ///< the width its lines are wrapped to
    bool cut = false;                           ///< the bubble shows only the start of its text
    QString title;                              ///< elided to its place
    QString subtitle;                           ///< elided to its place
    mutable std::unique_ptr<QTextLayout> lines; ///< placed relative to geometry.text's top-left corner
    mutable std::uint64_t paintedAt = 0;
};

/// Lays out one bubble: the avatar at its side's edge, the title above the bubble, the wrapped
/// text inside it and the subtitle below it. Positions are relative to the row's top-left corner.
std::shared_ptr<const BubbleLayout> layOutBubble(const ChatBubble& bubble, int width, const QFont& textFont,
                                                 const BubbleMetrics& metrics = BubbleMetrics());

/// Lays `text` out in lines of `lineWidth` and returns their size. Lines break at blanks and the
/// other places a line may break; Qt tailors the rules for Korean, so a Hangul word goes whole to
/// the next line when it fits there, and only a word longer than a line is broken anywhere. A line
/// feed starts a new line.
QSize layOutBubbleLines(QTextLayout& layout, const QString& text, const QFont& font, int lineWidth);

/// Paints the bubbles of a ChatBubbleModel. Each bubble is laid out once per view width and font.
class ChatBubbleDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    ChatBubbleDelegate(const ChatBubbleModel& model, UiScale ui = UiScale(), QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The width bubbles are laid out for (the view's viewport width).
    void setRowWidth(int width) { m_rowWidth = width; }
    int rowWidth() const { return m_rowWidth; }

    /// The bubble's layout for a row of `width`, made when the bubble has none for it.
    const BubbleLayout& layoutOf(const QModelIndex& index, int width, const QFont& font) const;
    /// The bubble's rectangle in a row placed at `row`.
    QRect bubbleRect(const QModelIndex& index, const QRect& row, const QFont& font) const;
    /// The place in the bubble's shown text nearest to `point` (both in the coordinates `row` is
    /// in): 0 above the text, its length below it.
    int textPositionAt(const QModelIndex& index, const QRect& row, const QFont& font, QPoint point) const;

    /// The shown text of bubble `id` from `from` to `to` is painted as selected; an empty range
    /// selects nothing.
    void setSelection(std::uint64_t id, int from, int to);

    const BubbleMetrics& metrics() const { return m_metrics; }

    static QFont smallFontFor(const QFont& font);

    /// Bubbles whose text lines are kept for painting.
    static constexpr std::size_t kKeptLines = 64;

private:
    const QTextLayout& linesFor(const BubbleLayout& layout) const;

    const ChatBubbleModel& m_model;
    BubbleMetrics m_metrics;
    int m_rowWidth = 0;
    std::uint64_t m_selected = 0; ///< the bubble with the selection; 0: none
    int m_selectedFrom = 0;
    int m_selectedTo = 0;
    mutable std::uint64_t m_paints = 0;
    /// The bubbles painted last, oldest first, with the paint that put each here.
    mutable std::deque<std::pair<std::weak_ptr<const BubbleLayout>, std::uint64_t>> m_painted;
};

} // namespace pelmo
