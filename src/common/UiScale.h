#pragma once

#include "common/Rounding.h"

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace pelmo {

/// Lengths of everything the user reads but the captured picture (side menu, panels, popups, the
/// picker, the chat panel, badges), in screen pixels: design units times the display scale in
/// percent, rounded half to even. Fonts already follow the display's DPI; sizing their boxes by
/// the same scale keeps a panel at 200 % looking as it does at 100 %. The picture itself stays
/// one pixel per screen pixel and never goes through this.
class UiScale {
public:
    constexpr UiScale() = default;
    /// `percent` is ScreenScalePercent; a value below 1 counts as 100.
    explicit constexpr UiScale(int percent) : m_percent(percent > 0 ? percent : 100) {}

    constexpr int percent() const { return m_percent; }

    int operator()(int units) const { return m_percent == 100 ? units : roundHalfEven(units * m_percent / 100.0); }
    double operator()(double units) const { return units * m_percent / 100.0; }
    QSize operator()(QSize units) const { return {(*this)(units.width()), (*this)(units.height())}; }
    QPoint operator()(QPoint units) const { return {(*this)(units.x()), (*this)(units.y())}; }
    QRect operator()(const QRect& units) const { return {(*this)(units.topLeft()), (*this)(units.size())}; }
    QMargins operator()(const QMargins& units) const {
        return {(*this)(units.left()), (*this)(units.top()), (*this)(units.right()), (*this)(units.bottom())};
    }

private:
    int m_percent = 100;
};

} // namespace pelmo
