#pragma once

// Real X11 servers and windows for the tests and benchmarks that need a screen:
//
//   X11TestDisplay& display = X11TestDisplay::shared(WindowManager::Openbox);
//   TestWindows windows(display);                  // one pelmo-testwindows process
//   auto w = windows.open(100, 120, 200, 100, "pattern", "업무 프로그램");
//   auto services = DesktopServicesX11::open(display.name());
//
// Each test binary starts its own Xvfb servers (one per window-manager choice, on a display
// number the server picks itself with -displayfd, so parallel binaries never collide), started on
// first use and stopped when the binary exits, also when it crashes (the children get SIGTERM on
// the parent's death). Windows belong to the TestWindows process that opened them and vanish when
// it ends, so every test starts from an empty desktop.

#include "capture/platform/DesktopServices.h"

#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelmo::test {

enum class WindowManager { Absent, Openbox };

std::string toString(WindowManager wm);

/// A running child process, terminated and reaped on destruction.
class ChildProcess {
public:
    ChildProcess() = default;
    /// Starts argv[0] (looked up in PATH) with `environment` added to ours; -1 fds keep ours,
    /// except that stderr goes to /dev/null when `quiet` is set.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int stdinFd,
                 int stdoutFd, bool quiet);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    bool running();
    /// SIGTERM, then SIGKILL after a second; reaps the child.
    void stop();

private:
    pid_t m_pid = -1;
};

class X11TestDisplay {
public:
    /// The display for `wm`, started on first use (Xvfb 1280×800×24, plus openbox when asked for
    /// and ready once it announces itself through _NET_SUPPORTING_WM_CHECK). Fails the test
    /// (throws) when the server cannot start.
    static X11TestDisplay& shared(WindowManager wm);
    /// A display of the caller's own, for tests that stop the server or need another size;
    /// stopped when released.
    static std::unique_ptr<X11TestDisplay> startPrivate(WindowManager wm, int width = kWidth, int height = kHeight);

    X11TestDisplay(const X11TestDisplay&) = delete;
    X11TestDisplay& operator=(const X11TestDisplay&) = delete;
    X11TestDisplay(X11TestDisplay&&) = delete;
    X11TestDisplay& operator=(X11TestDisplay&&) = delete;
    ~X11TestDisplay();

    /// ":N"
    const std::string& name() const { return m_name; }
    WindowManager windowManager() const { return m_wm; }
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

private:
    X11TestDisplay(WindowManager wm, int width, int height);
    WindowManager m_wm;
    std::string m_name;
    ChildProcess m_server;
    ChildProcess m_windowManager;
};

/// One pelmo-testwindows process on a display; see that program for the commands.
class TestWindows {
public:
    explicit TestWindows(const X11TestDisplay& display);
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;
    TestWindows(TestWindows&&) = delete;
    TestWindows& operator=(TestWindows&&) = delete;
    ~TestWindows();

    /// Sends one command line and returns the answer line; throws on "error …" or time-out.
    std::string command(const std::string& line);
    /// Sends a command without waiting for its answer (the answer is skipped later).
    void commandNoWait(const std::string& line);

    WindowHandle open(int x, int y, int width, int height, const std::string& options, const std::string& title);
    void close(WindowHandle w);
    /// Client area on the screen, as the helper's own X connection sees it.
    QRect clientGeometry(WindowHandle w);
    /// The root child that holds the window: the frame under a window manager, else the window.
    QRect frameGeometry(WindowHandle w);

private:
    std::string readLine();
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_buffer;
    int m_unanswered = 0;
    ChildProcess m_process;
};

/// Replaces the root's resource database (RESOURCE_MANAGER, as xrdb writes it); nullopt removes it.
void setRootResources(const X11TestDisplay& display, const std::optional<std::string>& text);

/// Moves the pointer to (x, y) on the screen.
void warpPointer(const X11TestDisplay& display, int x, int y);

/// Whether the window is mapped and all its ancestors are: on screen, where clicks reach it.
bool isViewable(const X11TestDisplay& display, WindowHandle window);

/// A hidden, titled top-level window made by this process over a connection of its own; it goes
/// with the connection when the holder is released.
class OwnTitledWindow {
public:
    OwnTitledWindow(const X11TestDisplay& display, const std::string& title);
    ~OwnTitledWindow();
    OwnTitledWindow(const OwnTitledWindow&) = delete;
    OwnTitledWindow& operator=(const OwnTitledWindow&) = delete;
    OwnTitledWindow(OwnTitledWindow&&) = delete;
    OwnTitledWindow& operator=(OwnTitledWindow&&) = delete;

    WindowHandle id() const { return m_id; }

private:
    void* m_display = nullptr;
    WindowHandle m_id = 0;
};

/// How many override-redirect windows (drop-down lists, menus, tool tips) are mapped on the screen.
int mappedPopupCount(const X11TestDisplay& display);

/// Polls `condition` every 10 ms for up to `limit`; true as soon as it holds.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

} // namespace pelmo::test
