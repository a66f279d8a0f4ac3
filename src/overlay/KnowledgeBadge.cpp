#include "overlay/KnowledgeBadge.h"

#include "common/UiScale.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace pelmo {
namespace {

constexpr QRgb kFill = 0xFFE0321E;    // a strong red that stands out on grey forms
constexpr QRgb kOutline = 0xFFFFFFFF; // a white ring keeps it apart from dark pictures
constexpr QRgb kTextColour = 0xFFFFFFFF;

QFont badgeFont(int side) {
    QFont font;
    font.setBold(true);
    // Digits at a bit more than half the badge's height stay readable at every scale.
    font.setPixelSize(std::max(8, side * 15 / 27));
    return font;
}

} // namespace

int BadgeMetrics::side(int scalePercent) { return std::max(1, UiScale(scalePercent)(kDesignSide)); }

KnowledgeBadge::KnowledgeBadge(const QString& text, int tag, int scalePercent, QWidget* parent)
    : QWidget(parent), m_text(text), m_tag(tag), m_side(BadgeMetrics::side(scalePercent)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    fitToText();
}

void KnowledgeBadge::setText(const QString& text) {
    m_text = text;
    fitToText();
    update();
}

void KnowledgeBadge::setScalePercent(int scalePercent) {
    const int side = BadgeMetrics::side(scalePercent);
    if (side != m_side) {
        m_side = side;
        fitToText();
        update();
    }
}

void KnowledgeBadge::fitToText() {
    const int textWidth = QFontMetrics(badgeFont(m_side)).horizontalAdvance(m_text);
    resize(std::max(m_side, textWidth + m_side / 2), m_side);
}

void KnowledgeBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal ring = std::max(1.0, m_side / 14.0);
    const QRectF shape = QRectF(rect()).adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2);
    painter.setPen(QPen(QColor::fromRgba(kOutline), ring));
    painter.setBrush(QColor::fromRgba(kFill));
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    painter.setPen(QColor::fromRgba(kTextColour));
    painter.setFont(badgeFont(m_side));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

void KnowledgeBadge::mousePressEvent(QMouseEvent* event) { event->accept(); }

void KnowledgeBadge::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked(this);
    }
    event->accept();
}

} // namespace pelmo
