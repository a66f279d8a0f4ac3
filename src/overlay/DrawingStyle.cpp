/*
 * Turns the pickers' drawing choices into values: index and text conversions for thickness and
 * radius, and the palette. It copies a style into a TDrawInfo record and builds a QPen from kind,
 * colour, thickness, dash and corner type. drawOutline strokes that pen onto a picture as an
 * unfilled rounded rectangle.
 */
#include "overlay/DrawingStyle.h"

#include <QPainter>

namespace pelmo {

void DrawingStyle::applyTo(TDrawInfo& record) const {
    record.FKind = FKind;
    record.FColor = FColor;
    record.FThickness = FThickness;
    record.FDash = FDash;
    record.FCornerType = FCornerType;
    record.FRadius = FRadius;
}

QStringList thicknessItems() {
    return {QStringLiteral("1px"), QStringLiteral("2px"), QStringLiteral("3px"), QStringLiteral("6px")};
}

QStringList dashItems() {
    return {QStringLiteral("Solid"), QStringLiteral("Dash"), QStringLiteral("Dot"), QStringLiteral("DashDot"),
            QStringLiteral("DashDotDot")};
}

// Index 2 gives 3; index −1 for no selection, like 3, falls to the default and gives 6.
float thicknessForIndex(int index) {
    switch (index) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 6;
    }
}

float radiusFromText(const QString& text, float current) {
    bool ok = false;
    const float value = text.toFloat(&ok);
    // Empty text or letters fail the conversion and leave the current radius in place.
    return ok ? value : current;
}

const std::array<std::uint32_t, 40>& paletteColors() {
    static const std::array<std::uint32_t, 40> colors = {
        0xFF000000, 0xFF993300, 0xFF333300, 0xFF003300, 0xFF003366, 0xFF000080, 0xFF333399, 0xFF333333,
        0xFF800000, 0xFFFF6600, 0xFF808000, 0xFF008000, 0xFF008080, 0xFF0000FF, 0xFF666699, 0xFF808080,
        0xFFFF0000, 0xFFFF9900, 0xFF99CC00, 0xFF339966, 0xFF33CCCC, 0xFF3366FF, 0xFF800080, 0xFF969696,
        0xFFFF00FF, 0xFFFFCC00, 0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF, 0xFF00CCFF, 0xFF993366, 0xFFC0C0C0,
        0xFFFF99CC, 0xFFFFCC99, 0xFFFFFF99, 0xFFCCFFCC, 0xFFCCFFFF, 0xFF99CCFF, 0xFFCC99FF, 0xFFFFFFFF,
    };
    return colors;
}

namespace {

Qt::PenStyle penStyleFor(TStrokeDash dash) {
    switch (dash) {
    case TStrokeDash::Dash: return Qt::DashLine;
    case TStrokeDash::Dot: return Qt::DotLine;
    case TStrokeDash::DashDot: return Qt::DashDotLine;
    case TStrokeDash::DashDotDot: return Qt::DashDotDotLine;
    case TStrokeDash::Solid:
    case TStrokeDash::Custom: // no custom pattern is ever defined, so it draws solid
        return Qt::SolidLine;
    }
    // Reached only with a value outside the enumerators, such as one produced by a cast.
    return Qt::SolidLine;
}

Qt::PenJoinStyle joinFor(TCornerType corner) {
    switch (corner) {
    case TCornerType::Bevel: return Qt::BevelJoin;
    // InnerLine maps to a mitre join, which gives sharp corners.
    case TCornerType::InnerLine: return Qt::MiterJoin;
    case TCornerType::Round:
    case TCornerType::InnerRound: return Qt::RoundJoin;
    }
    return Qt::RoundJoin;
}

} // namespace

QPen outlinePen(const DrawingStyle& style, bool withDash) {
    // A None brush kind gives no pen, so drawOutline then draws nothing visible.
    if (style.FKind == TBrushKind::None) {
        return QPen(Qt::NoPen);
    }
    QPen pen(QColor::fromRgba(style.FColor));
    pen.setWidthF(style.FThickness);
    pen.setStyle(withDash ? penStyleFor(style.FDash) : Qt::SolidLine);
    pen.setJoinStyle(joinFor(style.FCornerType));
    // Flat caps keep each dash at its exact length, with no extension past the ends.
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

void drawOutline(QImage& picture, const QRectF& rect, const DrawingStyle& style, bool withDash) {
    QPainter painter(&picture);
    // Straight outlines stay crisp so every edge pixel carries the exact stroke colour; rounded
    // corners need smoothing to look round at all.
    painter.setRenderHint(QPainter::Antialiasing, style.FRadius > 0);
    // Full opacity, so the stroke colour lands on the picture unblended.
    painter.setOpacity(1.0);
    painter.setPen(outlinePen(style, withDash));
    painter.setBrush(Qt::NoBrush);
    // AbsoluteSize reads FRadius as pixels, not as a percentage of the rect; a radius of 0 draws
    // square corners.
    painter.drawRoundedRect(rect, style.FRadius, style.FRadius, Qt::AbsoluteSize);
}

} // namespace pelmo
