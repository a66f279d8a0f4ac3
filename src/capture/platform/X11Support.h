#pragma once

// Xlib support for the X11 backend: owning handles, the error trap and the guard that keeps a lost
// connection from ending the process.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <vector>

namespace pelmo {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};
/// Memory that Xlib handed out and XFree releases.
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct XImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

/// Catches the X errors of the requests made while it lives. Windows of other programs can vanish
/// between two requests; the errors that follow are expected and must not reach Xlib's default
/// handler, which ends the process. Errors are counted per thread, so an error that another
/// thread's connection receives meanwhile is not mistaken for ours.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    XErrorTrap(XErrorTrap&&) = delete;
    XErrorTrap& operator=(XErrorTrap&&) = delete;

    /// Waits for every request so far to be processed and tells whether any failed since the last
    /// call.
    bool syncFailed();

private:
    Display* m_display;
    XErrorHandler m_previous = nullptr;
};

/// Keeps a broken connection from ending the process. Xlib's I/O error handler is process-wide
/// and calls exit(); for a display watched here Xlib goes on instead, answering every later
/// request with a failure rather than blocking, and the display counts as lost. Every other
/// connection keeps the handler that was there before. Must outlive the display it watches.
class LostConnectionGuard {
public:
    explicit LostConnectionGuard(Display* display);
    ~LostConnectionGuard();
    LostConnectionGuard(const LostConnectionGuard&) = delete;
    LostConnectionGuard& operator=(const LostConnectionGuard&) = delete;
    LostConnectionGuard(LostConnectionGuard&&) = delete;
    LostConnectionGuard& operator=(LostConnectionGuard&&) = delete;

    /// True once the connection broke. Set from inside an Xlib call on the display, so it is read
    /// under the same lock as those calls.
    bool lost() const { return m_lost; }

private:
    Display* m_display;
    bool m_lost = false;
};

/// The items of a format-32 property of the given type (C longs whatever the architecture);
/// nullopt when the window is gone or the property is missing or of another kind.
std::optional<std::vector<unsigned long>> longProperty(Display* display, Window window, Atom property, Atom type);

/// The bytes of a format-8 property of the given type; nullopt as for longProperty.
std::optional<QByteArray> byteProperty(Display* display, Window window, Atom property, Atom type);

/// Whether the window carries the property, of whatever type; false when the window is gone.
bool hasProperty(Display* display, Window window, Atom property);

/// The window's WM_NAME as text, whatever its encoding (`utf8String`: the UTF8_STRING atom);
/// empty when it has none.
QString wmName(Display* display, Window window, Atom utf8String);

/// Size and border width of a window; nullopt when it no longer exists.
struct WindowGeometry {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
};
std::optional<WindowGeometry> windowGeometry(Display* display, Window window);

/// The size of the whole screen (the root window); empty when it cannot be read.
QSize rootSize(Display* display, Window root);

} // namespace pelmo
