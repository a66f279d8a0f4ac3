/*
 * Answers every window, screen and cursor query with an empty result, so monitors() is empty and a
 * TScreenSourceMonitor built on this backend keeps size 0; only version reading, program start and
 * sleeping do real work, through helpers shared with the X11 backend.
 */
#include "capture/platform/DesktopServicesNull.h"

#include "capture/platform/DesktopServicesBackends.h"
#include "capture/platform/ExeVersion.h"
#include "capture/platform/ProgramLauncher.h"

#include <chrono>
#include <thread>

namespace pelmo {

QString DesktopServicesNull::platformName() const { return QStringLiteral("null"); }

WindowHandle DesktopServicesNull::findWindow(const QString&) { return 0; }

// An empty desktop has been enumerated completely.
bool DesktopServicesNull::enumerateWindows(const WindowVisitor&) { return true; }

QString DesktopServicesNull::windowTitle(WindowHandle) { return {}; }
bool DesktopServicesNull::isOwnWindow(WindowHandle) { return false; }
std::optional<ScreenRect> DesktopServicesNull::windowRect(WindowHandle) { return std::nullopt; }
WindowHandle DesktopServicesNull::foregroundWindow() { return 0; }
bool DesktopServicesNull::setForegroundWindow(WindowHandle) { return false; }
bool DesktopServicesNull::isMinimised(WindowHandle) { return false; }
bool DesktopServicesNull::restoreWindow(WindowHandle) { return false; }

// With nullopt here the inherited copyScreenInto returns false, so capturing a non-empty
// TScreenSource throws CaptureError.
std::optional<QImage> DesktopServicesNull::copyScreen(const ScreenRect&) { return std::nullopt; }
std::vector<MonitorInfo> DesktopServicesNull::monitors() { return {}; }
// 96 is the value the interface gives for a desktop that sets no scale.
int DesktopServicesNull::logicalDpi() { return 96; }
QSize DesktopServicesNull::primaryScreenSize() { return {}; }

CursorSample DesktopServicesNull::cursor() { return {}; }

QString DesktopServicesNull::exeVersion(const QString& path) { return readExeVersion(path); }

bool DesktopServicesNull::startProgram(const QString& program, const QString& parameters) {
    // Uses the same splitting helper as the X11 backend, so both start a program with identical
    // arguments.
    return startDetached(program, splitParameterLine(parameters));
}

bool DesktopServicesNull::openFolder(const QString&) { return false; }
bool DesktopServicesNull::openLink(const QString&) { return false; }

void DesktopServicesNull::sleep(int milliseconds) {
    // Zero or negative durations return at once.
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

std::unique_ptr<DesktopServices> createNullDesktopServices() { return std::make_unique<DesktopServicesNull>(); }

} // namespace pelmo
