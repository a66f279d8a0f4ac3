#pragma once

#include "annotation/TDrawInfo.h"

#include <QColor>
#include <QImage>
#include <QPen>
#include <QRectF>
#include <QStringList>

#include <array>
#include <cstdint>

namespace pelmo {

/// The style new question boxes are drawn with. Start-up values are the window's design values.
struct DrawingStyle {
    static constexpr std::uint32_t kStartColor = 0xFF00008BU; ///< dark blue of the colour pickers
    float FRadius = 0;
    float FThickness = 2;
    TBrushKind FKind = TBrushKind::Solid;
    TStrokeDash FDash = TStrokeDash::Solid;
    std::uint32_t FColor = kStartColor;
    TCornerType FCornerType = TCornerType::Round;

    /// Copies the style into a record (kind, colour, thickness, dash, corner type, radius).
    void applyTo(TDrawInfo& record) const;
};

/// Picker texts, in the order of their indexes.
QStringList thicknessItems();
QStringList dashItems();

/// Thickness for a thickness picker index: 0, 1, 2 give 1, 2, 3; any other (3 or none) gives 6.
float thicknessForIndex(int index);

/// The radius an edit's text gives; text that does not read as a decimal number keeps `current`.
float radiusFromText(const QString& text, float current);

/// The 40 colours of the colour pickers' palette, five rows of eight, as ARGB.
const std::array<std::uint32_t, 40>& paletteColors();

/// The pen of an outline in `style`; the dash pattern only when `withDash`. A brush kind of
/// None gives no pen at all.
QPen outlinePen(const DrawingStyle& style, bool withDash);

/// Draws the outline of `rect` (taken as given, also with negative width or height) onto
/// `picture`: both corner radii `FRadius`, full opacity, the corner type as the pen's join.
void drawOutline(QImage& picture, const QRectF& rect, const DrawingStyle& style, bool withDash);

} // namespace pelmo
