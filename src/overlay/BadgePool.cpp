/*
 * Keeps a fixed set of badges on the picture and moves them between a hiding place left of it and
 * boxes on it, never creating or deleting one after construction. Callers take a badge by tag with
 * getBadge, set it with place, return it with putAway, and chain the placed ones for Tab with
 * orderForKeyboard; scaling and visibility changes skip tmsfmxbdgAlret.
 */
#include "overlay/BadgePool.h"

#include "common/Rounding.h"

#include <algorithm>

namespace pelmo {

BadgePool::BadgePool(QWidget& imgView, int scalePercent, QObject* parent) : QObject(parent) {
    // Child order puts 10 right after 1; each tag is the number minus one, so badge 10 gets tag 9.
    for (const int number : {1, 10, 2, 3, 4, 5, 6, 7, 8, 9}) {
        auto* badge = new KnowledgeBadge(QString::number(number), number - 1, scalePercent, &imgView);
        badge->setObjectName(QStringLiteral("tmsfmxbdg%1").arg(number));
        badge->move(hidingX(*badge), 0);
        connect(badge, &KnowledgeBadge::clicked, this, &BadgePool::clicked);
        m_badges.push_back(badge);
    }
    auto* alert = new KnowledgeBadge(QString(), 0, scalePercent, &imgView);
    alert->setObjectName(QStringLiteral("tmsfmxbdgAlret"));
    alert->setFixedSize(5, 20);
    alert->move(kStartX, 0);
    alert->hide();
    m_badges.push_back(alert);
}

KnowledgeBadge* BadgePool::getBadge(int& BadgeCounter) const {
    KnowledgeBadge* taken = nullptr;
    for (KnowledgeBadge* badge : m_badges) {
        if (badge->tag() == BadgeCounter) {
            taken = badge;
            break;
        }
    }
    // Advances even without a match, so callers walking through the tags never stall on a missing
    // one.
    ++BadgeCounter;
    return taken;
}

void BadgePool::place(KnowledgeBadge& badge, const TRectF& box, const QString& text, int tag) {
    const bool updates = badge.updatesEnabled();
    badge.setUpdatesEnabled(false);
    badge.setText(text);
    badge.setTag(tag);
    // overhang(20) is 5, so a box at Left 100, Top 30 puts the badge at 95, 25 before clamping.
    const int reach = overhang(badge.height());
    int x = roundHalfEven(box.Left) - reach;
    int y = roundHalfEven(box.Top) - reach;
    if (const QWidget* picture = badge.parentWidget(); picture != nullptr) {
        // Clamping keeps the whole badge inside the picture: a box at the picture's top-left
        // corner gives 0, 0 rather than −5, −5.
        x = std::max(0, std::min(x, picture->width() - badge.width()));
        y = std::max(0, std::min(y, picture->height() - badge.height()));
    }
    badge.move(x, y);
    badge.setPlaced(true);
    badge.setUpdatesEnabled(updates);
}

int BadgePool::hidingX(const KnowledgeBadge& badge) { return std::min(kStartX, -badge.width() - 1); }

void BadgePool::orderForKeyboard() {
    std::vector<KnowledgeBadge*> placed;
    for (KnowledgeBadge* badge : m_badges) {
        if (badge->placed()) {
            placed.push_back(badge);
        }
    }
    std::stable_sort(placed.begin(), placed.end(), [](const KnowledgeBadge* a, const KnowledgeBadge* b) {
        // A stable sort by the number the text reads as: text that is not a number counts as 0,
        // and equal numbers keep child order.
        return a->text().toInt() < b->text().toInt();
    });
    // With n placed badges this makes n − 1 links; with one badge or none, the Tab order stays as
    // it was.
    for (size_t i = 1; i < placed.size(); ++i) {
        QWidget::setTabOrder(placed[i - 1], placed[i]);
    }
}

KnowledgeBadge* BadgePool::placedFor(int tag) const {
    for (KnowledgeBadge* badge : m_badges) {
        if (badge->placed() && badge->tag() == tag) {
            return badge;
        }
    }
    return nullptr;
}

void BadgePool::putAway(KnowledgeBadge& badge) {
    badge.move(hidingX(badge), 0);
    badge.setPlaced(false);
}

void BadgePool::setScalePercent(int scalePercent) {
    for (KnowledgeBadge* badge : m_badges) {
        if (badge->objectName() != QStringLiteral("tmsfmxbdgAlret")) {
            badge->setScalePercent(scalePercent);
            // Grown for the scale, a badge left at its old hiding place would peek into the picture.
            if (!badge->placed()) {
                badge->move(hidingX(*badge), badge->y());
            }
        }
    }
}

void BadgePool::setVisible(bool visible) {
    for (KnowledgeBadge* badge : m_badges) {
        if (badge->objectName() != QStringLiteral("tmsfmxbdgAlret")) {
            badge->setVisible(visible);
        }
    }
}

} // namespace pelmo
