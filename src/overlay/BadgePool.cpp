#include "overlay/BadgePool.h"

#include "common/Rounding.h"

namespace pelmo {

BadgePool::BadgePool(QWidget& imgView, int scalePercent, QObject* parent) : QObject(parent) {
    for (const int number : {1, 10, 2, 3, 4, 5, 6, 7, 8, 9}) {
        auto* badge = new KnowledgeBadge(QString::number(number), number - 1, scalePercent, &imgView);
        badge->setObjectName(QStringLiteral("tmsfmxbdg%1").arg(number));
        badge->move(kStartX, 0);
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
    ++BadgeCounter;
    return taken;
}

void BadgePool::place(KnowledgeBadge& badge, const TRectF& box, const QString& text, int tag) {
    const float width = static_cast<float>(badge.width());
    const float height = static_cast<float>(badge.height());
    const float x = box.Left + (box.Right - box.Left) / 2 - width / 2;
    const float y = box.Top - height;
    const bool updates = badge.updatesEnabled();
    badge.setUpdatesEnabled(false);
    badge.move(roundHalfEven(x), roundHalfEven(y));
    badge.setText(text);
    badge.setTag(tag);
    badge.setPlaced(true);
    badge.setUpdatesEnabled(updates);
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
    badge.move(kStartX, 0);
    badge.setPlaced(false);
}

void BadgePool::setScalePercent(int scalePercent) {
    for (KnowledgeBadge* badge : m_badges) {
        if (badge->objectName() != QStringLiteral("tmsfmxbdgAlret")) {
            badge->setScalePercent(scalePercent);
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
