/*
 * Converts the desktop's logical DPI into a scale percent, then logs the screen size, percent and
 * DPI through ReportError before returning the percent.
 */
#include "capture/ScreenScale.h"

#include "common/ReportError.h"

#include <cmath>

namespace pelmo {

// Example: 108 / 96 × 100 = 112.5 rounds to 112, and 120 gives 125.
int scalePercentForDpi(int dpi) {
    // std::nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int>(std::nearbyint(dpi / 96.0 * 100.0));
}

int GetScreenScalePercent(DesktopServices& desktop) {
    const int dpi = desktop.logicalDpi();
    const QSize screen = desktop.primaryScreenSize();
    const int percent = scalePercentForDpi(dpi);
    // The value labelled ppi is the computed percent.
    ReportError(
        QStringLiteral("(%1, %2), ppi=%3, dpi=%4").arg(screen.width()).arg(screen.height()).arg(percent).arg(dpi),
        __FILE__, __LINE__);
    return percent;
}

} // namespace pelmo
