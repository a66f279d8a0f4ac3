/*
 * Draws the side menu's icons and the logo mark as vector shapes, on a 24-unit grid fitted to the
 * target box. paintMenuIcon fills a disc in the given colour, then draws the chosen glyph in white
 * through one helper per icon. Helpers that need cut-outs paint them in the disc colour over the
 * white, and reset the pen to none afterwards. Both entry points save and restore the painter, so
 * render hints, brushes, pens and fonts set here never reach the caller. paintLogoMark draws a
 * filled speech bubble with white text.
 */
#include "overlay/MenuIcons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace pelmo {
namespace {

// Glyphs are laid out on a 24-unit grid centred in the disc.
struct Grid {
    QRectF box;
    // The unit follows the width only. For example, a box 48 wide gives 2, so at(6, 19) lies 12
    // right and 38 down from the top left.
    double unit() const { return box.width() / 24.0; }
    QPointF at(double x, double y) const { return box.topLeft() + QPointF(x * unit(), y * unit()); }
    QRectF rect(double x, double y, double w, double h) const { return {at(x, y), QSizeF(w * unit(), h * unit())}; }
};

void person(QPainter& p, const Grid& g) {
    // The head is a 6-unit circle. The shoulders are a closed cubic arc from (6,19) to (18,19).
    p.drawEllipse(g.rect(9, 5, 6, 6));
    QPainterPath shoulders;
    shoulders.moveTo(g.at(6, 19));
    shoulders.cubicTo(g.at(6, 13), g.at(18, 13), g.at(18, 19));
    shoulders.closeSubpath();
    p.drawPath(shoulders);
}

void bulb(QPainter& p, const Grid& g) {
    // A 10-unit globe sits above two bars that form the base.
    p.drawEllipse(g.rect(7, 4, 10, 10));
    p.drawRect(g.rect(10, 13, 4, 3));
    p.drawRect(g.rect(10, 17, 4, 1.5));
}

void questionBubble(QPainter& p, const Grid& g, const QColor& disc) {
    QPainterPath bubble;
    bubble.addRoundedRect(g.rect(5, 5, 14, 11), 3 * g.unit(), 3 * g.unit());
    bubble.moveTo(g.at(8, 15));
    bubble.lineTo(g.at(8, 20));
    bubble.lineTo(g.at(12, 15));
    // Simplifying merges the tail and the rounded rectangle into one outline, so their overlap is
    // not cut out by odd-even filling.
    p.drawPath(bubble.simplified());
    QFont font = p.font();
    // The font is 9 units high, at least 1 pixel, so a tiny box still gets a valid size.
    font.setPixelSize(qMax(1, static_cast<int>(9 * g.unit())));
    font.setBold(true);
    p.setFont(font);
    // The question mark is drawn in the disc colour, so it reads as a hole in the white bubble.
    p.setPen(disc);
    p.drawText(g.rect(5, 5, 14, 11), Qt::AlignCenter, QStringLiteral("?"));
    p.setPen(Qt::NoPen);
}

void list(QPainter& p, const Grid& g) {
    for (int row = 0; row < 3; ++row) {
        // The rows sit at y 7, 11.5 and 16, each with a dot and a bar.
        const double y = 7 + row * 4.5;
        p.drawEllipse(g.rect(6, y, 2.5, 2.5));
        p.drawRect(g.rect(10, y + 0.5, 8, 1.6));
    }
}

void megaphone(QPainter& p, const Grid& g) {
    QPainterPath cone;
    cone.moveTo(g.at(6, 10));
    cone.lineTo(g.at(16, 5));
    cone.lineTo(g.at(16, 18));
    cone.lineTo(g.at(6, 14));
    cone.closeSubpath();
    p.drawPath(cone);
    p.drawRect(g.rect(8, 14, 2.5, 5));
    p.drawRect(g.rect(17, 10, 2, 3));
}

void lifebuoy(QPainter& p, const Grid& g, const QColor& disc) {
    p.drawEllipse(g.rect(5, 5, 14, 14));
    p.setBrush(disc);
    // The inner disc, in the disc colour, turns the white disc into a ring. The brush stays
    // changed, which the caller's restore undoes.
    p.drawEllipse(g.rect(9, 9, 6, 6));
    // Four bands across the ring.
    p.setPen(QPen(disc, 1.5 * g.unit()));
    p.drawLine(g.at(7, 7), g.at(9.5, 9.5));
    p.drawLine(g.at(17, 7), g.at(14.5, 9.5));
    p.drawLine(g.at(7, 17), g.at(9.5, 14.5));
    p.drawLine(g.at(17, 17), g.at(14.5, 14.5));
    p.setPen(Qt::NoPen);
}

} // namespace

void paintMenuIcon(QPainter& p, MenuIcon icon, const QRectF& box, const QColor& disc) {
    // Nothing is drawn, and the painter is left untouched, for None or an empty box.
    if (icon == MenuIcon::None || box.isEmpty()) {
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(box);
    p.setBrush(Qt::white);
    const Grid g{box};
    switch (icon) {
    case MenuIcon::MyQuestion: person(p, g); break;
    case MenuIcon::Knowledge: bulb(p, g); break;
    case MenuIcon::Faq: questionBubble(p, g, disc); break;
    case MenuIcon::MyQuestions: list(p, g); break;
    case MenuIcon::Notice: megaphone(p, g); break;
    case MenuIcon::Help: lifebuoy(p, g, disc); break;
    case MenuIcon::None: break;
    }
    p.restore();
}

void paintLogoMark(QPainter& p, const QRectF& box, const QColor& fill) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const Grid g{box};
    QPainterPath bubble;
    // The bubble spans 22 by 16 units with 5-unit corners, and no disc is drawn behind it.
    bubble.addRoundedRect(g.rect(1, 2, 22, 16), 5 * g.unit(), 5 * g.unit());
    bubble.moveTo(g.at(6, 17));
    bubble.lineTo(g.at(5, 23));
    bubble.lineTo(g.at(12, 17));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // As in the question bubble, simplifying keeps the tail's overlap with the body filled.
    p.drawPath(bubble.simplified());
    QFont font = p.font();
    font.setPixelSize(qMax(1, static_cast<int>(9 * g.unit())));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text is white on the fill colour, centred in the bubble's body.
    p.drawText(g.rect(1, 2, 22, 16), Qt::AlignCenter, QStringLiteral("OP"));
    p.restore();
}

} // namespace pelmo
