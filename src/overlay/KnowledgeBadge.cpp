/*
 * Shows a round, numbered, clickable badge whose size follows the display scale.
 * BadgeMetrics::side turns the design side into pixels. fitToText uses that side to set the height
 * and, from the text's advance, the width. paintEvent draws a white-edged red pill with centred
 * text, shrunk inside a dark ring while the badge has focus. setPlaced switches the badge in and
 * out of the Tab chain. A left release over the badge, or a non-repeated Enter, Return or Space,
 * emits clicked.
 */
#include "overlay/KnowledgeBadge.h"

#include "common/UiScale.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace pelmo {
namespace {

constexpr QRgb kFill = 0xFFE0321E;    // a strong red that stands out on grey forms
constexpr QRgb kOutline = 0xFFFFFFFF; // a white ring keeps it apart from dark pictures
constexpr QRgb kTextColour = 0xFFFFFFFF;
constexpr QRgb kFocusRing = 0xFF14143C; // dark, so that it shows on the red and on light forms

QFont badgeFont(int side) {
    QFont font;
    font.setBold(true);
    // Digits at a bit more than half the badge's height stay readable at every scale.
    font.setPixelSize(std::max(8, side * 15 / 27));
    return font;
}

} // namespace

// The floor of 1 keeps the side non-zero whatever the scale.
int BadgeMetrics::side(int scalePercent) { return std::max(1, UiScale(scalePercent)(kDesignSide)); }

KnowledgeBadge::KnowledgeBadge(const QString& text, int tag, int scalePercent, QWidget* parent)
    : QWidget(parent), m_text(text), m_tag(tag), m_side(BadgeMetrics::side(scalePercent)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // The accessible name is built from the text, so setText rebuilds it too.
    setAccessibleName(QStringLiteral("알려진 질문 %1").arg(m_text));
    fitToText();
}

void KnowledgeBadge::setText(const QString& text) {
    m_text = text;
    setAccessibleName(QStringLiteral("알려진 질문 %1").arg(m_text));
    fitToText();
    update();
}

void KnowledgeBadge::setPlaced(bool placed) {
    m_placed = placed;
    setFocusPolicy(placed ? Qt::TabFocus : Qt::NoFocus);
    // Changing the focus policy does not take away focus the badge already holds, so the focus is
    // cleared explicitly.
    if (!placed && hasFocus()) {
        clearFocus();
    }
}

void KnowledgeBadge::setScalePercent(int scalePercent) {
    const int side = BadgeMetrics::side(scalePercent);
    // The badge is refitted and repainted only when the scaled side actually changes.
    if (side != m_side) {
        m_side = side;
        fitToText();
        update();
    }
}

void KnowledgeBadge::fitToText() {
    const int textWidth = QFontMetrics(badgeFont(m_side)).horizontalAdvance(m_text);
    // For example, with side 27, a text 10 px wide gives max(27, 23) = 27, a circle. A text 30 px
    // wide gives 43, a pill.
    resize(std::max(m_side, textWidth + m_side / 2), m_side);
}

void KnowledgeBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is one fourteenth of the side, at least 1. Side 27 gives about 1.93.
    const qreal ring = std::max(1.0, m_side / 14.0);
    QRectF shape = QRectF(rect()).adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2);
    if (hasFocus()) {
        // The focus ring takes the badge's outer edge; the badge itself draws a little smaller.
        const qreal focus = std::max(2.0, 2 * ring);
        const QRectF outer = QRectF(rect()).adjusted(focus / 2, focus / 2, -focus / 2, -focus / 2);
        painter.setPen(QPen(QColor::fromRgba(kFocusRing), focus));
        painter.setBrush(Qt::NoBrush);
        // A radius of half the height makes the ends fully round, and a circle when width equals
        // height.
        painter.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
        shape.adjust(focus, focus, -focus, -focus);
    }
    painter.setPen(QPen(QColor::fromRgba(kOutline), ring));
    painter.setBrush(QColor::fromRgba(kFill));
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    painter.setPen(QColor::fromRgba(kTextColour));
    painter.setFont(badgeFont(m_side));
    // The text is centred on the whole widget, not on the shrunk pill.
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

// Because the press is accepted, the badge becomes the mouse grabber and receives the matching
// release.
void KnowledgeBadge::mousePressEvent(QMouseEvent* event) { event->accept(); }

void KnowledgeBadge::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the badge before release does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked(this);
    }
    event->accept();
}

void KnowledgeBadge::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A held key clicks once only. The key is accepted either way, so it never reaches the
        // parent.
        if (!event->isAutoRepeat()) {
            emit clicked(this);
        }
        event->accept();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void KnowledgeBadge::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Repainting adds the focus ring drawn in paintEvent.
    update();
}

void KnowledgeBadge::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Repainting removes the focus ring.
    update();
}

} // namespace pelmo
