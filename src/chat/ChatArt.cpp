/*
 * Draws the chat panel's two pictures with QPainter on transparent pixmaps: an avatar painted from
 * a 20-unit design scaled to the requested side, and a fixed 22-pixel send icon.
 */
#include "chat/ChatArt.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pelmo {

QPixmap chatAvatar(const QColor& background, int side) {
    constexpr int kSide = 20; // the design, in units of a 100 % display
    // A side of 0 or less becomes 1, so the pixmap is never empty.
    side = std::max(side, 1);
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling maps the 20-unit design onto the real side: at side 40 each unit becomes 2 pixels,
    // so the head drawn at (6.5, 3.5) lands at (13, 7).
    painter.scale(side / double(kSide), side / double(kSide));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawEllipse(QRectF(0, 0, kSide, kSide));
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, kSide, kSide));
    // The clip keeps the shoulders, which reach down to 23.5, inside the round outline of 20.
    painter.setClipPath(clip);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(6.5, 3.5, 7, 7));  // head
    painter.drawEllipse(QRectF(3, 11.5, 14, 12)); // shoulders
    return picture;
}

QIcon sendIcon() {
    constexpr int kSide = 22;
    QPixmap picture(kSide, kSide);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plane;
    plane.moveTo(2, 3);
    plane.lineTo(20, 11);
    plane.lineTo(2, 19);
    plane.lineTo(5, 11);
    plane.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3A, 0x6E, 0xD8));
    painter.drawPath(plane);
    // The white wedge is drawn after the blue body, so it lies on top of it.
    painter.setBrush(Qt::white);
    painter.drawPolygon(QPolygonF({QPointF(5, 11), QPointF(12, 11), QPointF(5, 13)}));
    return QIcon(picture);
}

} // namespace pelmo
