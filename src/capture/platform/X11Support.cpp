/*
 * Implements the X error trap, the lost-connection guard and small readers for window properties,
 * names and geometry. XErrorTrap swaps in a process-wide handler that only counts errors in a
 * per-thread counter, and syncFailed flushes with XSync so that replies to earlier requests have
 * arrived before the count is read and reset. LostConnectionGuard puts its display into a
 * process-wide set that the I/O error handler, installed once, consults. Displays in that set
 * return from the handler, and all others go to the handler that was there before. longProperty
 * and byteProperty share rawProperty, which refuses a property whose type or format differs from
 * the one asked for.
 */
#include "capture/platform/X11Support.h"

#include <X11/Xatom.h>

#include <mutex>
#include <unordered_set>

namespace pelmo {
namespace {

// The error handler is process-wide, so the count lives per thread.
thread_local int t_xErrors = 0;

// Xlib ignores the return value. The failure only becomes visible through syncFailed.
int countXError(Display*, XErrorEvent*) {
    ++t_xErrors;
    return 0;
}

// The displays whose lost connection must not end the process, and the handler every other
// connection keeps. Xlib's I/O error handler is one per process, so this registry is too.
class OwnDisplays {
public:
    // A function-local static is built once, on first use, and its construction is thread-safe.
    static OwnDisplays& instance() {
        static OwnDisplays displays;
        return displays;
    }

    void add(Display* display) {
        // The handler is installed on the first add only. A second install would record onIoError
        // as m_previous, and an unregistered display would then recurse into it forever.
        std::call_once(m_installed, [this] { m_previous = XSetIOErrorHandler(&OwnDisplays::onIoError); });
        const std::lock_guard lock(m_mutex);
        m_displays.insert(display);
    }

    void remove(Display* display) {
        const std::lock_guard lock(m_mutex);
        m_displays.erase(display);
    }

private:
    OwnDisplays() = default;

    // Returning lets Xlib go on to the display's exit handler, which only marks it lost.
    static int onIoError(Display* display) {
        OwnDisplays& self = instance();
        {
            const std::lock_guard lock(self.m_mutex);
            if (self.m_displays.count(display) != 0) {
                return 0;
            }
        }
        // The lock's scope has closed before this call, so a previous handler that exits or
        // re-enters does not run with m_mutex held.
        return self.m_previous != nullptr ? self.m_previous(display) : 0;
    }

    std::once_flag m_installed;
    XIOErrorHandler m_previous = nullptr;
    std::mutex m_mutex;
    std::unordered_set<Display*> m_displays;
};

} // namespace

// The sync before the reset hands errors of requests sent before the trap to the old handler, so
// they are not counted as this trap's.
XErrorTrap::XErrorTrap(Display* display) : m_display(display) {
    XSync(m_display, False);
    t_xErrors = 0;
    m_previous = XSetErrorHandler(&countXError);
}

// The final sync delivers the errors of the trap's last requests to countXError before the
// previous handler returns.
XErrorTrap::~XErrorTrap() {
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
}

// Each call reports only the errors since the previous call. For example, a failed attach followed
// by a good read gives true and then false.
bool XErrorTrap::syncFailed() {
    XSync(m_display, False);
    const bool failed = t_xErrors != 0;
    t_xErrors = 0;
    return failed;
}

// The exit handler only sets m_lost, reaching this guard through the closure pointer. It is set
// before the display is registered, so it is already in place once onIoError starts returning for
// it.
LostConnectionGuard::LostConnectionGuard(Display* display) : m_display(display) {
    XSetIOErrorExitHandler(
        display, [](Display*, void* guard) { static_cast<LostConnectionGuard*>(guard)->m_lost = true; }, this);
    OwnDisplays::instance().add(display);
}

LostConnectionGuard::~LostConnectionGuard() { OwnDisplays::instance().remove(m_display); }

namespace {

struct TextListDeleter {
    void operator()(char** list) const { XFreeStringList(list); }
};

struct RawProperty {
    XPtr<unsigned char> data;
    unsigned long count = 0;
};

// maxLength is in 32-bit units, so 0x10000 allows 256 KiB and 0x400000 allows 16 MiB. Anything
// longer is cut, because `after` is not read. The buffer is owned before the checks, so it is
// freed on every return.
std::optional<RawProperty> rawProperty(Display* display, Window window, Atom property, Atom type, int format,
                                       long maxLength) {
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, property, 0, maxLength, False, type, &actualType, &actualFormat, &count,
                           &after, &raw) != Success) {
        return std::nullopt;
    }
    XPtr<unsigned char> data(raw);
    if (actualType != type || actualFormat != format || !data) {
        return std::nullopt;
    }
    return RawProperty{std::move(data), count};
}

} // namespace

std::optional<std::vector<unsigned long>> longProperty(Display* display, Window window, Atom property, Atom type) {
    const auto found = rawProperty(display, window, property, type, 32, 0x10000);
    if (!found) {
        return std::nullopt;
    }
    // For format 32, Xlib stores each item as a C long, so count is a number of items, not bytes.
    const auto* items = reinterpret_cast<const unsigned long*>(found->data.get());
    return std::vector<unsigned long>(items, items + found->count);
}

std::optional<QByteArray> byteProperty(Display* display, Window window, Atom property, Atom type) {
    const auto found = rawProperty(display, window, property, type, 8, 0x400000);
    if (!found) {
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(found->data.get()), static_cast<qsizetype>(found->count));
}

bool hasProperty(Display* display, Window window, Atom property) {
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    // A length of 0 fetches only the type. An actual type of 0 (None) means the property is
    // absent.
    if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &actualType, &actualFormat, &count,
                           &after, &raw) != Success) {
        return false;
    }
    const XPtr<unsigned char> data(raw);
    return actualType != 0;
}

QString wmName(Display* display, Window window, Atom utf8String) {
    XTextProperty text{};
    if (XGetWMName(display, window, &text) == 0) {
        return {};
    }
    const XPtr<unsigned char> value(text.value);
    if (!text.value || text.nitems == 0) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const char*>(text.value);
    const auto length = static_cast<qsizetype>(text.nitems);
    // UTF8_STRING and STRING need no conversion; Xlib's converter depends on the process locale
    // and would turn non-ASCII text into '?' under the C locale.
    if (text.format == 8 && text.encoding == utf8String) {
        return QString::fromUtf8(bytes, length);
    }
    if (text.format == 8 && text.encoding == XA_STRING) {
        return QString::fromLatin1(bytes, length);
    }
    // Other encodings go through Xlib. A negative status is an error, and a positive one counts
    // characters it could not convert while still giving a list.
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || !list) {
        return {};
    }
    const std::unique_ptr<char*, TextListDeleter> owned(list);
    QString result;
    // The list's pieces are joined with no separator.
    for (int i = 0; i < count; ++i) {
        result += QString::fromUtf8(list[i]);
    }
    return result;
}

std::optional<WindowGeometry> windowGeometry(Display* display, Window window) {
    Window rootReturn = 0;
    int x = 0;
    int y = 0;
    unsigned int depth = 0;
    WindowGeometry g;
    // XGetGeometry returns 0 on failure. The position, depth and root are read but not kept.
    if (XGetGeometry(display, window, &rootReturn, &x, &y, &g.width, &g.height, &g.border, &depth) == 0) {
        return std::nullopt;
    }
    return g;
}

QSize rootSize(Display* display, Window root) {
    const auto geometry = windowGeometry(display, root);
    return geometry ? QSize(static_cast<int>(geometry->width), static_cast<int>(geometry->height)) : QSize();
}

} // namespace pelmo
