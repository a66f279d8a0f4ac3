#pragma once

#include "capture/platform/DesktopServices.h"

namespace pelmo {

/// The display scale in percent: round(dpi / 96 × 100), halves to even (96 → 100, 120 → 125,
/// 108 → 112).
int scalePercentForDpi(int dpi);

/// The display scale of the desktop, read afresh.
int GetScreenScalePercent(DesktopServices& desktop);

} // namespace pelmo
