/*
 * Picks the desktop backend from PELMO_DESKTOP_PLATFORM, trimmed and lower-cased: "null" or a name
 * other than the native one gives the null backend, otherwise the native backend is tried first.
 */
#include "capture/platform/DesktopServicesBackends.h"

#include <QtGlobal>

namespace pelmo {

std::unique_ptr<DesktopServices> loadDesktopServices() {
    const QString wanted = qEnvironmentVariable("PELMO_DESKTOP_PLATFORM").trimmed().toLower();
    if (wanted == QLatin1String("null")) {
        return createNullDesktopServices();
    }
    if (!wanted.isEmpty() && wanted != nativeDesktopPlatformName()) {
        qWarning("PELMO_DESKTOP_PLATFORM=%s is not available here; using the null desktop backend", qPrintable(wanted));
        return createNullDesktopServices();
    }
    if (auto native = createNativeDesktopServices()) {
        return native;
    }
    // Only a backend asked for by name warns; with the variable unset the fallback is silent.
    if (!wanted.isEmpty()) {
        qWarning("desktop backend %s could not start; using the null desktop backend", qPrintable(wanted));
    }
    return createNullDesktopServices();
}

} // namespace pelmo
