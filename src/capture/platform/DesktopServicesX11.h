#pragma once

#include "capture/platform/DesktopServices.h"

#include <QByteArray>

#include <memory>

namespace pelmo {

/// Desktop services on an X11 server (Xorg, Xvfb, XWayland) through Xlib, with XFixes for the
/// cursor, MIT-SHM for fast screen copies (plain GetImage when the server cannot share memory)
/// and RandR for the monitor list. Window managers are supported through EWMH; without a window
/// manager the plain X11 equivalents are used.
class DesktopServicesX11 final : public DesktopServices {
public:
    /// Connects to `displayName` (empty: $DISPLAY); null when the display cannot be opened.
    static std::unique_ptr<DesktopServicesX11> open(const QByteArray& displayName = {});
    ~DesktopServicesX11() override;
    DesktopServicesX11(const DesktopServicesX11&) = delete;
    DesktopServicesX11& operator=(const DesktopServicesX11&) = delete;
    DesktopServicesX11(DesktopServicesX11&&) = delete;
    DesktopServicesX11& operator=(DesktopServicesX11&&) = delete;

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
    bool copyScreenInto(const ScreenRect& area, QImage& target) override;
    std::vector<MonitorInfo> monitors() override;
    int logicalDpi() override;
    QSize primaryScreenSize() override;

    CursorSample cursor() override;

    QString exeVersion(const QString& path) override;
    bool startProgram(const QString& program, const QString& parameters) override;
    bool openFolder(const QString& folder) override;
    bool openLink(const QString& url) override;
    void sleep(int milliseconds) override;

    /// Whether screen copies go through shared memory (false after the server refused it).
    bool usesSharedMemory() const;
    /// Turns shared-memory copies off, so the plain GetImage path can be exercised.
    void disableSharedMemory();

    struct State;

private:
    explicit DesktopServicesX11(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace pelmo
