#pragma once

#include "annotation/TDrawInfo.h"
#include "overlay/KnowledgeBadge.h"

#include <QObject>

#include <vector>

namespace pelmo {

/// The badges on the picture control: ten numbered badges `tmsfmxbdg1` … `tmsfmxbdg10` and the
/// never-shown `tmsfmxbdgAlret`, children of the picture in the order tmsfmxbdg1, tmsfmxbdg10,
/// tmsfmxbdg2 … tmsfmxbdg9, tmsfmxbdgAlret. A numbered badge starts with its design text ("1" …
/// "10"), tag = its number − 1, left of the picture where the picture clips it away.
class BadgePool final : public QObject {
    Q_OBJECT
public:
    static constexpr int kStartX = -40;

    BadgePool(QWidget& imgView, int scalePercent, QObject* parent = nullptr);

    /// The badges in child order, tmsfmxbdgAlret last.
    const std::vector<KnowledgeBadge*>& badges() const { return m_badges; }

    /// The first badge whose tag equals `BadgeCounter`, or none; the counter grows either way.
    KnowledgeBadge* getBadge(int& BadgeCounter) const;

    /// Centres `badge` over the box with its lower edge on the box's upper edge (from its size
    /// before the text changes), then gives it `text` and `tag`, in one update. Its visibility
    /// stays as it is.
    static void place(KnowledgeBadge& badge, const TRectF& box, const QString& text, int tag);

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
