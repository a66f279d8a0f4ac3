#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmo {

/// A top-level window of the desktop. 0 stands for "no window". On X11 it is the client window
/// (the one carrying the title), never the window manager's frame around it.
using WindowHandle = std::uint64_t;

/// Screen rectangle in physical pixels, right and bottom exclusive. Left and top are negative for a
/// rectangle that starts left of or above the primary screen's origin.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

struct MonitorInfo {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const MonitorInfo&) const = default;
};

/// One reading of the mouse cursor.
struct CursorSample {
    /// False when there is no cursor to draw: no pointer, or a shape without a single visible pixel
    /// (the way X11 programs hide the cursor).
    bool shown = false;
    /// Equal handles mean the same shape, so a caller may cache the picture by it. 0 when unknown.
    std::uint64_t handle = 0;
    /// Screen position of the hot spot.
    QPoint position;
    /// Offset of the hot spot inside `picture`.
    QPoint hotSpot;
    /// Premultiplied ARGB (QImage::Format_ARGB32_Premultiplied); null when `shown` is false.
    QImage picture;
};

/// The operating-system services that the capture, overlay and session code call on windows, the
/// screen, the cursor and other programs. Every platform has one backend; the rest of the program
/// sees only this interface.
///
/// Window, screen and cursor calls may come from any thread but are serialised inside the backend;
/// they are meant for the UI thread. `exeVersion`, `startProgram` and `sleep` touch no display
/// and are safe on any thread.
class DesktopServices {
public:
    /// Called once per window; return false to stop the enumeration early.
    using WindowVisitor = std::function<bool(WindowHandle window, const QString& title)>;

    DesktopServices() = default;
    virtual ~DesktopServices() = default;
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;
    DesktopServices(DesktopServices&&) = delete;
    DesktopServices& operator=(DesktopServices&&) = delete;

    /// Short backend name: "x11", "null", …
    virtual QString platformName() const = 0;

    // --- windows -------------------------------------------------------------------------------

    /// A top-level window whose title equals `title` exactly (case-sensitive); 0 when none does or
    /// `title` is empty. Of several with that title, the one the user used last: the foreground
    /// window, else the topmost one on screen, else the topmost of those not shown (minimised,
    /// hidden).
    virtual WindowHandle findWindow(const QString& title) = 0;

    /// Visits every top-level window that has a non-empty title, hidden (never shown, withdrawn)
    /// and minimised ones included, each exactly once. Windows without a title are skipped.
    /// Windows that close during the enumeration are skipped silently. Returns true when every
    /// window was visited, false when the visitor stopped early or the window list was unreadable.
    virtual bool enumerateWindows(const WindowVisitor& visit) = 0;

    /// The window's title; empty when it has none or no longer exists.
    virtual QString windowTitle(WindowHandle window) = 0;

    /// True when `window` was made by this process (the client's own windows, the toolkit's hidden
    /// helpers included); false for other programs' windows and when the owner cannot be told.
    virtual bool isOwnWindow(WindowHandle window) = 0;

    /// The outer rectangle, window-manager frame included, in screen pixels. nullopt for 0 or for a
    /// window that no longer exists. An unmapped window reports where it would appear.
    virtual std::optional<ScreenRect> windowRect(WindowHandle window) = 0;

    /// The window that receives keyboard input; 0 when none or unknown.
    virtual WindowHandle foregroundWindow() = 0;

    /// Asks to make `window` the foreground window, waits (bounded, well under a second) until the
    /// request took effect and the window's frame stopped moving, and returns whether `window` is
    /// the foreground window afterwards. A minimised window is not restored here: see
    /// restoreWindow.
    virtual bool setForegroundWindow(WindowHandle window) = 0;

    /// True when the window is minimised (iconified).
    virtual bool isMinimised(WindowHandle window) = 0;

    /// Shows a minimised or hidden window again and activates it; waits (bounded) until it is no
    /// longer minimised and its frame stopped moving. Returns false for a window that does not exist.
    virtual bool restoreWindow(WindowHandle window) = 0;

    // --- screen --------------------------------------------------------------------------------

    /// Copies `area` of the screen, as the screen shows it (every window in front included, the
    /// cursor never), into a QImage::Format_RGB32 image of the area's size. Parts of `area` that
    /// lie outside the screen are black. nullopt when the area is empty or the screen cannot be read.
    virtual std::optional<QImage> copyScreen(const ScreenRect& area) = 0;

    /// copyScreen into `target`. When `target` already is a Format_RGB32 image of the area's size
    /// whose pixels no other QImage shares, its memory is written in place; otherwise it is
    /// replaced by a new image. Returns false, leaving `target` as it was, where copyScreen would
    /// give nullopt. Backends override this to spare the allocation of repeated copies.
    virtual bool copyScreenInto(const ScreenRect& area, QImage& target) {
        std::optional<QImage> copy = copyScreen(area);
        if (!copy) {
            return false;
        }
        target = std::move(*copy);
        return true;
    }

    /// Every monitor, the primary one first. Never empty while a screen exists.
    virtual std::vector<MonitorInfo> monitors() = 0;

    /// Logical pixels per inch of the display, read afresh on each call: 96 at 100 % scaling,
    /// 120 at 125 %. 96 when the desktop sets no scale.
    virtual int logicalDpi() = 0;

    /// Size of the primary monitor in pixels; an empty size when there is no screen.
    virtual QSize primaryScreenSize() = 0;

    // --- cursor --------------------------------------------------------------------------------

    /// The current cursor: shown flag, shape handle, position, hot spot and picture.
    virtual CursorSample cursor() = 0;

    // --- files and programs --------------------------------------------------------------------

    /// The version text "major.minor.release.build" (decimal, no leading zeros) from the version
    /// record embedded in the executable at `path` (see VersionRecord.h); empty when the file cannot
    /// be read or carries no valid record.
    virtual QString exeVersion(const QString& path) = 0;

    /// Starts `program` with `parameters` split on every single space (so "a  b" gives the three
    /// arguments "a", "", "b" and positions never shift; an empty line gives no argument), without
    /// a shell and without waiting for it to end. A program name without '/' is looked up in PATH.
    /// Returns true when the program was started, false when it could not be (missing, not
    /// executable, not a valid executable).
    virtual bool startProgram(const QString& program, const QString& parameters) = 0;

    /// Opens `folder` in the desktop's file browser; true when the opener was started.
    virtual bool openFolder(const QString& folder) = 0;

    /// Opens `url` in a browser window of 800 × 600 pixels; true when a browser (or the desktop's
    /// opener, when no known browser is installed) was started.
    virtual bool openLink(const QString& url) = 0;

    /// Pauses the calling thread for `milliseconds` (nothing for 0 or less).
    virtual void sleep(int milliseconds) = 0;
};

/// The backend for this desktop. PELMO_DESKTOP_PLATFORM chooses one by name ("null", "x11");
/// unset or empty, the native backend is used when the display can be opened, else the null
/// backend. A named backend that cannot start falls back to the null backend with a warning.
/// Never returns null.
std::unique_ptr<DesktopServices> loadDesktopServices();

} // namespace pelmo
