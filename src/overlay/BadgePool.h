#pragma once

#include "annotation/TDrawInfo.h"
#include "overlay/KnowledgeBadge.h"

#include <QObject>

#include <vector>

namespace pelmo {

/// The badges on the picture control: ten numbered badges `tmsfmxbdg1` … `tmsfmxbdg10` and the
/// never-shown `tmsfmxbdgAlret`, children of the picture in the order tmsfmxbdg1, tmsfmxbdg10,
/// tmsfmxbdg2 … tmsfmxbdg9, tmsfmxbdgAlret. A numbered badge starts with its design text ("1" …
/// "10"), tag = its number − 1, left of the picture where the picture clips it away, however
/// large the display scale makes it.
class BadgePool final : public QObject {
    Q_OBJECT
public:
    static constexpr int kStartX = -40;

    /// Where a badge waits, out of sight: kStartX, or further left when it is wider than that.
    static int hidingX(const KnowledgeBadge& badge);

    BadgePool(QWidget& imgView, int scalePercent, QObject* parent = nullptr);

    /// The badges in child order, tmsfmxbdgAlret last.
    const std::vector<KnowledgeBadge*>& badges() const { return m_badges; }

    /// The first badge whose tag equals `BadgeCounter`, or none; the counter grows either way.
    KnowledgeBadge* getBadge(int& BadgeCounter) const;

    /// Gives `badge` `text` and `tag` and sets it on the box's top-left corner, over the box's
    /// edges (a quarter of it outside, so that it reads as the box's and not the row's above),
    /// kept inside the picture, in one update. Its visibility stays as it is.
    static void place(KnowledgeBadge& badge, const TRectF& box, const QString& text, int tag);
    /// How far a badge of `side` reaches out over its box's top and left edges.
    static int overhang(int side) { return side / 4; }

    /// Puts the placed badges into the Tab chain in the order of their numbers.
    void orderForKeyboard();

    /// The first placed badge, in child order, whose tag is `tag`, or none.
    KnowledgeBadge* placedFor(int tag) const;
    /// Moves a badge back out of sight, left of the picture; its tag stays.
    static void putAway(KnowledgeBadge& badge);

    /// Sizes the numbered badges for the display scale (the picture under them is in screen pixels).
    void setScalePercent(int scalePercent);

    /// Shows or hides every numbered badge; tmsfmxbdgAlret stays hidden.
    void setVisible(bool visible);

signals:
    /// A numbered badge was clicked.
    void clicked(KnowledgeBadge* badge);

private:
    std::vector<KnowledgeBadge*> m_badges;
};

} // namespace pelmo
