/*
 * Draws a focus ring as a separate, click-through widget laid over whichever control inside a
 * watched area holds the keyboard focus. The application's focusChanged signal drives focusMoved,
 * which picks the new target and installs an event filter on it. From then on, eventFilter calls
 * follow whenever the target moves, resizes, shows, hides or changes parent. follow makes the ring
 * a sibling of the target, sizes it one scaled ring width larger on each side, and raises it.
 * paintEvent strokes a rounded rectangle inside the ring's own rectangle.
 */
#include "overlay/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace pelmo {

FocusRing::FocusRing(UiScale ui, int width) : m_ui(ui), m_width(width) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // The connection uses this as its context, so Qt drops it when the ring is destroyed.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
}

void FocusRing::watch(QWidget* area) {
    // Areas are held as QPointer, so a destroyed area reads as null and watches skips it.
    m_areas.emplace_back(area);
    if (parent() == nullptr) {
        // Owned by the first area, so it goes with the window.
        setParent(area);
        hide();
    }
}

bool FocusRing::watches(const QWidget* widget) const {
    return widget != nullptr && std::any_of(m_areas.begin(), m_areas.end(), [widget](const QPointer<QWidget>& area) {
               // A null widget, as when the focus leaves the application, matches no area.
               return area && (area == widget || area->isAncestorOf(widget));
           });
}

void FocusRing::focusMoved(QWidget* now) {
    if (m_target) {
        // Only the current target reports to the ring; a destroyed target reads as null here.
        m_target->removeEventFilter(this);
    }
    m_target = watches(now) ? now : nullptr;
    if (!m_target) {
        hide();
        return;
    }
    m_target->installEventFilter(this);
    follow();
}

void FocusRing::follow() {
    // A top-level target has no parent to host the ring as its sibling, so the ring hides.
    if (!m_target || !m_target->isVisible() || m_target->parentWidget() == nullptr) {
        hide();
        return;
    }
    // A sibling of the control, just above it; its parent clips what would reach outside.
    if (parentWidget() != m_target->parentWidget()) {
        setParent(m_target->parentWidget());
    }
    // Where the parent would clip the ring, it runs along the control's own edge instead.
    const int w = m_ui(m_width);
    // For example, if m_ui turns 2 into 4, a target at (10,10) sized 100x30 gives a ring at (6,6)
    // sized 108x38. That rectangle is then cut to the parent's rectangle.
    setGeometry(m_target->geometry().adjusted(-w, -w, w, w) & parentWidget()->rect());
    show();
    // Raising after show puts the ring above the target among their shared siblings.
    raise();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange: follow(); break;
        default: break;
        }
    }
    // Returning false lets every event still reach the target.
    return false;
}

void FocusRing::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = m_ui(static_cast<double>(m_width));
    p.setPen(QPen(QColor::fromRgba(kColour), w));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so insetting by half the width keeps the whole stroke inside
    // the widget. The corner radius is 1.5 times the width.
    p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), w * 1.5, w * 1.5);
}

} // namespace pelmo
