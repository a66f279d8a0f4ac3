#pragma once

#include "capture/platform/DesktopServices.h"

#include <memory>

// Factories the loader picks from. Each build compiles exactly one native backend file, which
// defines the two native functions; the loader itself names no platform.

namespace pelmo {

std::unique_ptr<DesktopServices> createNullDesktopServices();

/// The backend of this build's desktop, or null when its display cannot be opened.
std::unique_ptr<DesktopServices> createNativeDesktopServices();

/// The name PELMO_DESKTOP_PLATFORM uses for the native backend ("x11", …).
QString nativeDesktopPlatformName();

} // namespace pelmo
