#pragma once

#include "capture/platform/DesktopServices.h"

namespace pelmo {

/// The desktop without a display: no windows, no screen, no cursor, deterministic empty answers,
/// so code above it can be tested headless. What needs no display still works for real: reading
/// an executable's version, starting a program and pausing. Opening a folder or a link has
/// nothing to show it on and reports false without starting anything. Tests derive desktops with
/// a screen of their own from it.
class DesktopServicesNull : public DesktopServices {
public:
    QString platformName() const override;

    WindowHandle findWindow(const QString& title) override;
    bool enumerateWindows(const WindowVisitor& visit) override;
    QString windowTitle(WindowHandle window) override;
    bool isOwnWindow(WindowHandle window) override;
    std::optional<ScreenRect> windowRect(WindowHandle window) override;
    WindowHandle foregroundWindow() override;
    bool setForegroundWindow(WindowHandle window) override;
    bool isMinimised(WindowHandle window) override;
    bool restoreWindow(WindowHandle window) override;

    std::optional<QImage> copyScreen(const ScreenRect& area) override;
    std::vector<MonitorInfo> monitors() override;
    int logicalDpi() override;
    QSize primaryScreenSize() override;

    CursorSample cursor() override;

    QString exeVersion(const QString& path) override;
    bool startProgram(const QString& program, const QString& parameters) override;
    bool openFolder(const QString& folder) override;
    bool openLink(const QString& url) override;
    void sleep(int milliseconds) override;
};

} // namespace pelmo
