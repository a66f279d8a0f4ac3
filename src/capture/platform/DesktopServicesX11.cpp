#include "capture/platform/DesktopServicesX11.h"

#include "capture/platform/DesktopServicesBackends.h"
#include "capture/platform/ExeVersion.h"
#include "capture/platform/ProgramLauncher.h"

#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace pelmo {
namespace {

// ---- owning wrappers for Xlib resources -------------------------------------------------------

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct XImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// An XImage header whose pixel memory belongs to a shared-memory segment: the header is freed,
// the memory is not.
struct ShmImageDeleter {
    void operator()(XImage* image) const {
        image->data = nullptr;
        XDestroyImage(image);
    }
};
using ShmImagePtr = std::unique_ptr<XImage, ShmImageDeleter>;

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};

struct TextListDeleter {
    void operator()(char** list) const { XFreeStringList(list); }
};

/// A System V shared-memory segment attached both here and in the X server.
class ShmSegment {
public:
    ShmSegment(Display* display, std::size_t size) : m_display(display), m_size(size) {}
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ShmSegment(ShmSegment&&) = delete;
    ShmSegment& operator=(ShmSegment&&) = delete;
    ~ShmSegment() {
        if (m_serverAttached) {
            XShmDetach(m_display, &m_info);
            XSync(m_display, False);
        }
        if (m_mapped) {
            shmdt(m_info.shmaddr);
        }
    }

    // Returns false when the segment cannot be made here; the server's side is checked by the
    // caller, which has to catch the asynchronous error of XShmAttach.
    bool create() {
        m_info.shmid = shmget(IPC_PRIVATE, m_size, IPC_CREAT | 0600);
        if (m_info.shmid < 0) {
            return false;
        }
        void* address = shmat(m_info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) { // NOLINT(performance-no-int-to-ptr): shmat's error value
            shmctl(m_info.shmid, IPC_RMID, nullptr);
            return false;
        }
        m_mapped = true;
        m_info.shmaddr = static_cast<char*>(address);
        m_info.readOnly = False;
        m_serverAttached = XShmAttach(m_display, &m_info) != 0;
        return m_serverAttached;
    }

    // Once both sides are attached the id can go: the segment then disappears with the last
    // detach, also when the client is killed.
    void removeId() { shmctl(m_info.shmid, IPC_RMID, nullptr); }
    void forgetServerAttachment() { m_serverAttached = false; }

    XShmSegmentInfo* info() { return &m_info; }
    std::size_t size() const { return m_size; }

private:
    Display* m_display;
    std::size_t m_size;
    XShmSegmentInfo m_info{};
    bool m_mapped = false;
    bool m_serverAttached = false;
};

// ---- X error trap -----------------------------------------------------------------------------

// Windows of other programs can vanish between two requests; the errors that follow are expected
// and must not reach Xlib's default handler, which ends the process. The handler is process-wide,
// so the count is per thread: an error another thread's connection receives meanwhile lands in
// that thread's count and is not mistaken for ours.
thread_local int t_xErrors = 0;

int countXError(Display*, XErrorEvent*) {
    ++t_xErrors;
    return 0;
}

class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : m_display(display) {
        XSync(m_display, False);
        t_xErrors = 0;
        m_previous = XSetErrorHandler(&countXError);
    }
    ~XErrorTrap() {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    XErrorTrap(XErrorTrap&&) = delete;
    XErrorTrap& operator=(XErrorTrap&&) = delete;

    /// Waits for every request so far to be processed and tells whether any failed since the last
    /// call.
    bool syncFailed() {
        XSync(m_display, False);
        const bool failed = t_xErrors != 0;
        t_xErrors = 0;
        return failed;
    }

private:
    Display* m_display;
    XErrorHandler m_previous = nullptr;
};

// ---- lost connections --------------------------------------------------------------------------

// Xlib's process-wide I/O error handler prints and calls exit() when any connection breaks. Ours
// lets Xlib go on for our own connections (each then has an exit handler that only marks it lost)
// and hands every other connection to the handler that was there before.
std::mutex g_ownDisplaysMutex;
std::unordered_set<Display*> g_ownDisplays;
XIOErrorHandler g_previousIoHandler = nullptr;

int onIoError(Display* display) {
    {
        std::lock_guard lock(g_ownDisplaysMutex);
        if (g_ownDisplays.count(display) != 0) {
            return 0;
        }
    }
    return g_previousIoHandler != nullptr ? g_previousIoHandler(display) : 0;
}

void registerOwnDisplay(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousIoHandler = XSetIOErrorHandler(&onIoError); });
    std::lock_guard lock(g_ownDisplaysMutex);
    g_ownDisplays.insert(display);
}

void unregisterOwnDisplay(Display* display) {
    std::lock_guard lock(g_ownDisplaysMutex);
    g_ownDisplays.erase(display);
}

constexpr long kIconicState = 3;
constexpr long kSourcePager = 2;
constexpr auto kWaitLimit = std::chrono::milliseconds(1000);
constexpr auto kPollStep = std::chrono::milliseconds(10);
constexpr auto kSettleStep = std::chrono::milliseconds(40);

enum AtomId {
    aAtom,
    aCardinal,
    aWindow,
    aString,
    aUtf8String,
    aWmState,
    aNetSupportingWmCheck,
    aNetClientList,
    aNetActiveWindow,
    aNetWmName,
    aNetWmState,
    aNetWmStateHidden,
    aNetFrameExtents,
    aResourceManager,
    aPelmoTime,
    aCount
};

const char* const kAtomNames[aCount] = {
    "ATOM", "CARDINAL",         "WINDOW",          "STRING",       "UTF8_STRING",         "WM_STATE",
    "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS", "RESOURCE_MANAGER", "_PELMO_SERVER_TIME",
};

bool sameRect(const std::optional<ScreenRect>& a, const std::optional<ScreenRect>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

struct DesktopServicesX11::State {
    DisplayPtr display;
    Window root = 0;
    Atom atoms[aCount] = {};
    Window timeWindow = 0;
    bool hasShm = false;
    bool hasXfixes = false;
    bool hasMonitors = false;
    std::unique_ptr<ShmSegment> shm;
    std::mutex mutex;
    // Set when the connection broke (server gone). Xlib then answers every request with a failure
    // instead of blocking, so the calls below give their empty answers.
    bool connectionLost = false;

    Display* dpy() const { return display.get(); }
    Atom atom(AtomId id) const { return atoms[id]; }

    // ---- properties ---------------------------------------------------------------------------

    struct RawProperty {
        XPtr<unsigned char> data;
        unsigned long count = 0;
    };

    /// A property's items when it has the given type and format (8 or 32); nullopt when the
    /// window is gone or the property is missing or of another kind.
    std::optional<RawProperty> rawProperty(Window w, Atom property, Atom type, int format, long maxLength) const {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(dpy(), w, property, 0, maxLength, False, type, &actualType, &actualFormat, &count,
                               &after, &raw) != Success) {
            return std::nullopt;
        }
        XPtr<unsigned char> data(raw);
        if (actualType != type || actualFormat != format || !data) {
            return std::nullopt;
        }
        return RawProperty{std::move(data), count};
    }

    /// The items of a format-32 property of the given type.
    std::optional<std::vector<unsigned long>> longProperty(Window w, Atom property, Atom type) const {
        const auto found = rawProperty(w, property, type, 32, 0x10000);
        if (!found) {
            return std::nullopt;
        }
        // Format-32 items arrive as C longs whatever the architecture.
        const auto* items = reinterpret_cast<const unsigned long*>(found->data.get());
        return std::vector<unsigned long>(items, items + found->count);
    }

    Window windowProperty(Window w, Atom property) const {
        const auto items = longProperty(w, property, atom(aWindow));
        return items && !items->empty() ? (*items)[0] : 0;
    }

    std::optional<QByteArray> byteProperty(Window w, Atom property, Atom type) const {
        const auto found = rawProperty(w, property, type, 8, 0x400000);
        if (!found) {
            return std::nullopt;
        }
        return QByteArray(reinterpret_cast<const char*>(found->data.get()), static_cast<qsizetype>(found->count));
    }

    bool hasWmState(Window w) const {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(dpy(), w, atom(aWmState), 0, 0, False, AnyPropertyType, &actualType, &actualFormat,
                               &count, &after, &raw) != Success) {
            return false;
        }
        XPtr<unsigned char> data(raw);
        return actualType != 0;
    }

    QString title(Window w) const {
        if (auto utf8 = byteProperty(w, atom(aNetWmName), atom(aUtf8String)); utf8 && !utf8->isEmpty()) {
            return QString::fromUtf8(*utf8);
        }
        XTextProperty text{};
        if (XGetWMName(dpy(), w, &text) == 0) {
            return {};
        }
        XPtr<unsigned char> value(text.value);
        if (!text.value || text.nitems == 0) {
            return {};
        }
        const auto* bytes = reinterpret_cast<const char*>(text.value);
        const auto length = static_cast<qsizetype>(text.nitems);
        // UTF8_STRING and STRING need no conversion; Xlib's converter depends on the process
        // locale and would turn non-ASCII text into '?' under the C locale.
        if (text.encoding == atom(aUtf8String) && text.format == 8) {
            return QString::fromUtf8(bytes, length);
        }
        if (text.encoding == atom(aString) && text.format == 8) {
            return QString::fromLatin1(bytes, length);
        }
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(dpy(), &text, &list, &count) < Success || !list) {
            return {};
        }
        std::unique_ptr<char*, TextListDeleter> owned(list);
        QString result;
        for (int i = 0; i < count; ++i) {
            result += QString::fromUtf8(list[i]);
        }
        return result;
    }

    // ---- window manager and window tree -------------------------------------------------------

    /// The window manager's check window when a window manager is running, else 0. The root's
    /// property outlives a window manager that exited, so the check window must name itself.
    Window liveWmCheckWindow() const {
        const Window check = windowProperty(root, atom(aNetSupportingWmCheck));
        if (check == 0) {
            return 0;
        }
        return windowProperty(check, atom(aNetSupportingWmCheck)) == check ? check : 0;
    }

    std::vector<Window> children(Window w) const {
        Window rootReturn = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy(), w, &rootReturn, &parent, &list, &count) == 0) {
            return {};
        }
        XPtr<Window> owned(list);
        return list ? std::vector<Window>(list, list + count) : std::vector<Window>{};
    }

    Window parentOf(Window w) const {
        Window rootReturn = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy(), w, &rootReturn, &parent, &list, &count) == 0) {
            return 0;
        }
        XPtr<Window> owned(list);
        return parent;
    }

    /// The client window inside a root child: the child itself or the nearest descendant carrying
    /// WM_STATE; the child itself when none does (no window manager, or a never-shown window).
    Window clientWindow(Window top) const {
        if (hasWmState(top)) {
            return top;
        }
        std::deque<std::pair<Window, int>> queue{{top, 0}};
        while (!queue.empty()) {
            const auto [w, depth] = queue.front();
            queue.pop_front();
            if (depth > 0 && hasWmState(w)) {
                return w;
            }
            if (depth < 4) {
                for (Window c : children(w)) {
                    queue.emplace_back(c, depth + 1);
                }
            }
        }
        return top;
    }

    /// Every top-level client window, titled or not, each once: the window manager's client list
    /// first (when one runs), then whatever else sits on the root, which finds windows that were
    /// never shown and so are unknown to the window manager. Topmost root children come first.
    std::optional<std::vector<Window>> topLevelWindows() const {
        std::vector<Window> result;
        std::unordered_set<Window> seen;
        const Window wmCheck = liveWmCheckWindow();
        if (wmCheck != 0) {
            if (const auto list = longProperty(root, atom(aNetClientList), atom(aWindow))) {
                for (unsigned long w : *list) {
                    if (seen.insert(w).second) {
                        result.push_back(w);
                    }
                }
            }
        }
        Window rootReturn = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy(), root, &rootReturn, &parent, &list, &count) == 0) {
            return std::nullopt;
        }
        XPtr<Window> owned(list);
        for (unsigned int i = count; i-- > 0;) {
            const Window w = list[i];
            if (w == wmCheck || w == timeWindow) {
                continue;
            }
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(dpy(), w, &attributes) == 0) {
                continue; // gone meanwhile
            }
            if (attributes.c_class != InputOutput || attributes.override_redirect) {
                continue;
            }
            const Window client = clientWindow(w);
            if (seen.insert(client).second) {
                result.push_back(client);
            }
        }
        return result;
    }

    bool exists(Window w) const {
        XWindowAttributes attributes{};
        return w != 0 && XGetWindowAttributes(dpy(), w, &attributes) != 0;
    }

    /// The root child that contains `w`.
    Window topLevelAncestor(Window w) const {
        while (w != 0 && w != root) {
            const Window parent = parentOf(w);
            if (parent == 0 || parent == root) {
                return parent == root ? w : 0;
            }
            w = parent;
        }
        return 0;
    }

    std::optional<ScreenRect> rect(Window w) const {
        if (w == 0) {
            return std::nullopt;
        }
        const auto geometry = windowGeometry(w);
        if (!geometry) {
            return std::nullopt;
        }
        const unsigned int width = geometry->width;
        const unsigned int height = geometry->height;
        const unsigned int border = geometry->border;
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        if (XTranslateCoordinates(dpy(), w, root, 0, 0, &rootX, &rootY, &child) == 0) {
            return std::nullopt;
        }
        // Without a running window manager there is no frame, and a property left behind by one
        // that exited would describe a frame that no longer exists.
        long left = 0;
        long right = 0;
        long top = 0;
        long bottom = 0;
        if (liveWmCheckWindow() != 0) {
            if (const auto extents = longProperty(w, atom(aNetFrameExtents), atom(aCardinal));
                extents && extents->size() >= 4) {
                left = static_cast<long>((*extents)[0]);
                right = static_cast<long>((*extents)[1]);
                top = static_cast<long>((*extents)[2]);
                bottom = static_cast<long>((*extents)[3]);
            }
        }
        const int b = static_cast<int>(border);
        return ScreenRect{rootX - b - static_cast<int>(left), rootY - b - static_cast<int>(top),
                          rootX + static_cast<int>(width) + b + static_cast<int>(right),
                          rootY + static_cast<int>(height) + b + static_cast<int>(bottom)};
    }

    Window foreground() const {
        if (liveWmCheckWindow() != 0) {
            if (const auto active = longProperty(root, atom(aNetActiveWindow), atom(aWindow))) {
                return active->empty() ? 0 : (*active)[0];
            }
            // A window manager without EWMH activation: the focus tells as well.
        }
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy(), &focus, &revert);
        if (focus == None || focus == PointerRoot || focus == root) {
            return 0;
        }
        const Window top = topLevelAncestor(focus);
        return top == 0 ? 0 : clientWindow(top);
    }

    bool minimised(Window w) const {
        if (const auto state = longProperty(w, atom(aWmState), atom(aWmState)); state && !state->empty()) {
            if (static_cast<long>((*state)[0]) == kIconicState) {
                return true;
            }
        }
        if (const auto states = longProperty(w, atom(aNetWmState), atom(aAtom))) {
            return std::find(states->begin(), states->end(), atom(aNetWmStateHidden)) != states->end();
        }
        return false;
    }

    bool viewable(Window w) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(dpy(), w, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    /// A timestamp from the server's clock: window managers ignore activation requests that are
    /// older than the last user input, and CurrentTime counts as very old for some of them.
    Time serverTime() const {
        XChangeProperty(dpy(), timeWindow, atom(aPelmoTime), atom(aCardinal), 32, PropModeAppend, nullptr, 0);
        XFlush(dpy());
        // Polled rather than XWindowEvent, which would wait forever on a connection that broke.
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        XEvent event{};
        while (!connectionLost) {
            if (XCheckTypedWindowEvent(dpy(), timeWindow, PropertyNotify, &event) != 0) {
                return event.xproperty.time;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            pollfd fd{XConnectionNumber(dpy()), POLLIN, 0};
            poll(&fd, 1, 10);
        }
        return CurrentTime;
    }

    void requestActivation(Window w) const {
        if (liveWmCheckWindow() != 0) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = atom(aNetActiveWindow);
            event.xclient.format = 32;
            event.xclient.data.l[0] = kSourcePager;
            event.xclient.data.l[1] = static_cast<long>(serverTime());
            event.xclient.data.l[2] = static_cast<long>(windowProperty(root, atom(aNetActiveWindow)));
            XSendEvent(dpy(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            const Window top = topLevelAncestor(w);
            XRaiseWindow(dpy(), top != 0 ? top : w);
            // Focus on an unmapped window is a BadMatch error, caught by the caller's trap.
            XSetInputFocus(dpy(), w, RevertToParent, CurrentTime);
        }
        XFlush(dpy());
    }

    // The mutex is released while waiting, so other threads are not held up for the whole wait.
    template <typename Done>
    bool waitFor(std::unique_lock<std::mutex>& lock, Done done) const {
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (true) {
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            lock.unlock();
            std::this_thread::sleep_for(kPollStep);
            lock.lock();
        }
    }

    /// Right after a restore or an activation the window manager may still move the frame; waits
    /// until two reads a moment apart agree.
    void waitForSteadyRect(std::unique_lock<std::mutex>& lock, Window w) const {
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        std::optional<ScreenRect> previous = rect(w);
        while (std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            std::this_thread::sleep_for(kSettleStep);
            lock.lock();
            const std::optional<ScreenRect> current = rect(w);
            if (sameRect(previous, current)) {
                return;
            }
            previous = current;
        }
    }

    struct Geometry {
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
    };

    /// Size and border width of a window; nullopt when it no longer exists.
    std::optional<Geometry> windowGeometry(Window w) const {
        Window rootReturn = 0;
        int x = 0;
        int y = 0;
        unsigned int depth = 0;
        Geometry g;
        if (XGetGeometry(dpy(), w, &rootReturn, &x, &y, &g.width, &g.height, &g.border, &depth) == 0) {
            return std::nullopt;
        }
        return g;
    }

    QSize rootSize() const {
        const auto geometry = windowGeometry(root);
        return geometry ? QSize(static_cast<int>(geometry->width), static_cast<int>(geometry->height)) : QSize();
    }

    // ---- screen copies ------------------------------------------------------------------------

    /// Reads a rectangle that lies inside the root through shared memory; null when that is not
    /// possible, so the caller falls back to a plain GetImage.
    XImage* shmCopy(XErrorTrap& trap, int x, int y, int width, int height, ShmImagePtr& holder) {
        Visual* visual = XDefaultVisual(dpy(), XDefaultScreen(dpy()));
        const int depth = XDefaultDepth(dpy(), XDefaultScreen(dpy()));
        holder.reset(XShmCreateImage(dpy(), visual, static_cast<unsigned int>(depth), ZPixmap, nullptr, nullptr,
                                     static_cast<unsigned int>(width), static_cast<unsigned int>(height)));
        if (!holder) {
            return nullptr;
        }
        const std::size_t needed =
            static_cast<std::size_t>(holder->bytes_per_line) * static_cast<std::size_t>(holder->height);
        // One segment is kept and reused while it is large enough; copies of a window repeat.
        if (!shm || shm->size() < needed) {
            shm.reset();
            auto segment = std::make_unique<ShmSegment>(dpy(), needed);
            const bool created = segment->create();
            if (!created || trap.syncFailed()) {
                // A remote server cannot reach our memory; stop trying for this connection.
                segment->forgetServerAttachment();
                hasShm = false;
                return nullptr;
            }
            segment->removeId();
            shm = std::move(segment);
        }
        holder->data = shm->info()->shmaddr;
        holder->obdata = reinterpret_cast<char*>(shm->info());
        if (XShmGetImage(dpy(), root, holder.get(), x, y, XAllPlanes()) == 0 || trap.syncFailed()) {
            return nullptr;
        }
        return holder.get();
    }
};

namespace {

unsigned int lowestBit(unsigned long mask) {
    unsigned int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

unsigned int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    const unsigned long value = (pixel & mask) >> lowestBit(mask);
    const unsigned long max = mask >> lowestBit(mask);
    return static_cast<unsigned int>(value * 255 / max);
}

/// Copies an X image into `target` at (dx, dy) as opaque RGB32.
void convertInto(const XImage& image, QImage& target, int dx, int dy) {
    const bool hostLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    const bool direct = image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
                        image.blue_mask == 0xFF && (image.byte_order == LSBFirst) == hostLittleEndian;
    for (int y = 0; y < image.height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(dy + y)) + dx;
        if (direct) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(image.data + static_cast<std::ptrdiff_t>(y) *
                                                                                     image.bytes_per_line);
            for (int x = 0; x < image.width; ++x) {
                out[x] = 0xFF000000u | (in[x] & 0x00FFFFFFu); // the fourth byte carries nothing
            }
        } else {
            auto& img = const_cast<XImage&>(image); // XGetPixel takes a non-const image
            for (int x = 0; x < image.width; ++x) {
                const unsigned long p = XGetPixel(&img, x, y);
                out[x] = qRgb(static_cast<int>(channel(p, image.red_mask)),
                              static_cast<int>(channel(p, image.green_mask)),
                              static_cast<int>(channel(p, image.blue_mask)));
            }
        }
    }
}

} // namespace

// ---- DesktopServicesX11 -----------------------------------------------------------------------

std::unique_ptr<DesktopServicesX11> DesktopServicesX11::open(const QByteArray& displayName) {
    DisplayPtr display(XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData()));
    if (!display) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    Display* dpy = display.get();
    state->display = std::move(display);
    state->root = XDefaultRootWindow(dpy);
    XInternAtoms(dpy, const_cast<char**>(kAtomNames), aCount, False, state->atoms);
    // Xlib's default reaction to a lost connection is exit(); the client should rather go on
    // without a desktop than vanish.
    XSetIOErrorExitHandler(
        dpy, [](Display*, void* data) { static_cast<State*>(data)->connectionLost = true; }, state.get());
    registerOwnDisplay(dpy);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    state->timeWindow = XCreateWindow(dpy, state->root, -1, -1, 1, 1, 0, 0, InputOnly, nullptr,
                                      CWOverrideRedirect | CWEventMask, &attributes);

    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    state->hasShm = XShmQueryVersion(dpy, &major, &minor, &pixmaps) != 0;
    int eventBase = 0;
    int errorBase = 0;
    state->hasXfixes = XFixesQueryExtension(dpy, &eventBase, &errorBase) != 0;
    if (state->hasXfixes) {
        // XFixes answers a client only after it announced a version.
        major = 4;
        minor = 0;
        XFixesQueryVersion(dpy, &major, &minor);
        state->hasXfixes = major >= 1;
    }
    major = 0;
    minor = 0;
    state->hasMonitors = XRRQueryExtension(dpy, &eventBase, &errorBase) != 0 &&
                         XRRQueryVersion(dpy, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 5));
    return std::unique_ptr<DesktopServicesX11>(new DesktopServicesX11(std::move(state)));
}

DesktopServicesX11::DesktopServicesX11(std::unique_ptr<State> state) : m_state(std::move(state)) {}

DesktopServicesX11::~DesktopServicesX11() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->connectionLost) {
        // The server is gone and with it its side of the segment; only ours is left to release.
        if (m_state->shm) {
            m_state->shm->forgetServerAttachment();
        }
        m_state->shm.reset();
    } else {
        XErrorTrap trap(m_state->dpy());
        m_state->shm.reset();
        if (m_state->timeWindow != 0) {
            XDestroyWindow(m_state->dpy(), m_state->timeWindow);
        }
    }
    Display* const closed = m_state->dpy();
    m_state->display.reset();
    unregisterOwnDisplay(closed);
}

QString DesktopServicesX11::platformName() const { return QStringLiteral("x11"); }

WindowHandle DesktopServicesX11::findWindow(const QString& title) {
    if (title.isEmpty()) {
        return 0;
    }
    WindowHandle found = 0;
    enumerateWindows([&](WindowHandle w, const QString& t) {
        if (t == title) {
            found = w;
            return false;
        }
        return true;
    });
    return found;
}

bool DesktopServicesX11::enumerateWindows(const WindowVisitor& visit) {
    // The titles are collected under the lock and handed out after it, so a visitor may call back
    // into this object.
    std::vector<std::pair<Window, QString>> titled;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->connectionLost) {
            return {};
        }
        XErrorTrap trap(m_state->dpy());
        const auto windows = m_state->topLevelWindows();
        if (!windows) {
            return false;
        }
        for (Window w : *windows) {
            QString t = m_state->title(w);
            if (!t.isEmpty()) {
                titled.emplace_back(w, std::move(t));
            }
        }
    }
    for (const auto& [w, t] : titled) {
        if (!visit(w, t)) {
            return false;
        }
    }
    return true;
}

QString DesktopServicesX11::windowTitle(WindowHandle window) {
    if (window == 0) {
        return {};
    }
    std::lock_guard lock(m_state->mutex);
    if (m_state->connectionLost) {
        return {};
    }
    XErrorTrap trap(m_state->dpy());
    return m_state->title(window);
}

std::optional<ScreenRect> DesktopServicesX11::windowRect(WindowHandle window) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->connectionLost) {
        return {};
    }
    XErrorTrap trap(m_state->dpy());
    return m_state->rect(window);
}

WindowHandle DesktopServicesX11::foregroundWindow() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->connectionLost) {
        return {};
    }
    XErrorTrap trap(m_state->dpy());
    return m_state->foreground();
}

bool DesktopServicesX11::setForegroundWindow(WindowHandle window) {
    std::unique_lock lock(m_state->mutex);
    if (m_state->connectionLost) {
        return {};
    }
    XErrorTrap trap(m_state->dpy());
    if (!m_state->exists(window)) {
        return false;
    }
    if (m_state->foreground() == window) {
        return true;
    }
    m_state->requestActivation(window);
    trap.syncFailed();
    if (!m_state->waitFor(lock, [&] { return m_state->foreground() == window; })) {
        return false;
    }
    m_state->waitForSteadyRect(lock, window);
    return m_state->foreground() == window;
}

bool DesktopServicesX11::isMinimised(WindowHandle window) {
    if (window == 0) {
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    if (m_state->connectionLost) {
        return {};
    }
    XErrorTrap trap(m_state->dpy());
    return m_state->minimised(window);
}

bool DesktopServicesX11::restoreWindow(WindowHandle window) {
    std::unique_lock lock(m_state->mutex);
    if (m_state->connectionLost) {
        return {};
    }
    XErrorTrap trap(m_state->dpy());
    if (!m_state->exists(window)) {
        return false;
    }
    // Mapping is how ICCCM asks for Iconic -> Normal; the activation also de-iconifies under window
    // managers that ignore the map request of a managed window.
    XMapWindow(m_state->dpy(), window);
    trap.syncFailed();
    if (m_state->liveWmCheckWindow() == 0) {
        m_state->waitFor(lock, [&] { return m_state->viewable(window); });
    }
    m_state->requestActivation(window);
    trap.syncFailed();
    const bool restored =
        m_state->waitFor(lock, [&] { return !m_state->minimised(window) && m_state->viewable(window); });
    m_state->waitForSteadyRect(lock, window);
    return restored;
}

std::optional<QImage> DesktopServicesX11::copyScreen(const ScreenRect& area) {
    QImage result;
    if (!copyScreenInto(area, result)) {
        return std::nullopt;
    }
    return result;
}

bool DesktopServicesX11::copyScreenInto(const ScreenRect& area, QImage& target) {
    if (area.width() <= 0 || area.height() <= 0) {
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    if (m_state->connectionLost) {
        return false;
    }
    XErrorTrap trap(m_state->dpy());
    const QSize screen = m_state->rootSize();
    if (screen.isEmpty()) {
        return false;
    }
    // The server refuses a rectangle that reaches beyond the root, so only the visible part is read.
    const int left = std::max(area.left, 0);
    const int top = std::max(area.top, 0);
    const int right = std::min(area.right, screen.width());
    const int bottom = std::min(area.bottom, screen.height());
    const bool anyVisible = right > left && bottom > top;

    // The server is read before `target` is touched, so a failed read leaves it as it was.
    ShmImagePtr shmHolder;
    XImagePtr plain;
    const XImage* image = nullptr;
    if (anyVisible) {
        const int width = right - left;
        const int height = bottom - top;
        if (m_state->hasShm) {
            image = m_state->shmCopy(trap, left, top, width, height, shmHolder);
        }
        if (image == nullptr) {
            plain.reset(XGetImage(m_state->dpy(), m_state->root, left, top, static_cast<unsigned int>(width),
                                  static_cast<unsigned int>(height), XAllPlanes(), ZPixmap));
            image = plain.get();
        }
        if (image == nullptr) {
            return false;
        }
    }

    const QSize size(area.width(), area.height());
    // A buffer shared with a reader's copy is not written: that would copy it first and change
    // nothing for the reader.
    if (target.size() != size || target.format() != QImage::Format_RGB32 || !target.isDetached()) {
        QImage fresh(size, QImage::Format_RGB32);
        if (fresh.isNull()) {
            return false;
        }
        target = std::move(fresh);
    }
    const bool whollyVisible = anyVisible && left == area.left && top == area.top && right == area.right &&
                               bottom == area.bottom;
    if (!whollyVisible) {
        target.fill(Qt::black);
    }
    if (image != nullptr) {
        convertInto(*image, target, left - area.left, top - area.top);
    }
    return true;
}

std::vector<MonitorInfo> DesktopServicesX11::monitors() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->connectionLost) {
        return {};
    }
    XErrorTrap trap(m_state->dpy());
    std::vector<MonitorInfo> result;
    if (m_state->hasMonitors) {
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> list(
            XRRGetMonitors(m_state->dpy(), m_state->root, True, &count));
        for (int i = 0; list && i < count; ++i) {
            const XRRMonitorInfo& m = list.get()[i];
            const MonitorInfo info{m.x, m.y, m.width, m.height};
            if (m.primary) {
                result.insert(result.begin(), info);
            } else {
                result.push_back(info);
            }
        }
    }
    if (result.empty()) {
        const QSize screen = m_state->rootSize();
        if (!screen.isEmpty()) {
            result.push_back(MonitorInfo{0, 0, screen.width(), screen.height()});
        }
    }
    return result;
}

int DesktopServicesX11::logicalDpi() {
    constexpr int kDefaultDpi = 96;
    QByteArray resources;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->connectionLost) {
            return kDefaultDpi;
        }
        XErrorTrap trap(m_state->dpy());
        // Read from the server each time: XResourceManagerString is a copy taken at connection time
        // and would miss a scale changed while the client runs.
        const auto value =
            m_state->byteProperty(m_state->root, m_state->atom(aResourceManager), m_state->atom(aString));
        if (!value) {
            return kDefaultDpi;
        }
        resources = *value;
    }
    int dpi = kDefaultDpi;
    for (const QByteArray& line : resources.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "Xft.dpi") {
            continue;
        }
        bool ok = false;
        const double value = line.mid(colon + 1).trimmed().toDouble(&ok);
        if (ok && value > 0 && value < 10000) {
            dpi = qRound(value); // the last entry wins, as in the resource database
        }
    }
    return dpi;
}

QSize DesktopServicesX11::primaryScreenSize() {
    const auto list = monitors();
    return list.empty() ? QSize() : QSize(list.front().width, list.front().height);
}

CursorSample DesktopServicesX11::cursor() {
    std::lock_guard lock(m_state->mutex);
    CursorSample sample;
    if (!m_state->hasXfixes || m_state->connectionLost) {
        return sample;
    }
    XErrorTrap trap(m_state->dpy());
    XPtr<XFixesCursorImage> image(XFixesGetCursorImage(m_state->dpy()));
    if (!image) {
        return sample;
    }
    sample.handle = image->cursor_serial;
    sample.position = QPoint(image->x, image->y);
    sample.hotSpot = QPoint(image->xhot, image->yhot);
    QImage picture(image->width, image->height, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) {
        return sample;
    }
    bool visible = false;
    const unsigned long* in = image->pixels;
    for (int y = 0; y < picture.height(); ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // Xlib hands the 32-bit pixels out as unsigned long, 64 bits wide here.
            out[x] = static_cast<std::uint32_t>(*in++ & 0xFFFFFFFFu);
            visible = visible || (out[x] >> 24) != 0;
        }
    }
    sample.shown = visible;
    if (visible) {
        sample.picture = std::move(picture);
    }
    return sample;
}

QString DesktopServicesX11::exeVersion(const QString& path) { return readExeVersion(path); }

bool DesktopServicesX11::startProgram(const QString& program, const QString& parameters) {
    return startDetached(program, splitParameterLine(parameters));
}

bool DesktopServicesX11::openFolder(const QString& folder) { return openFolderInFileBrowser(folder); }

bool DesktopServicesX11::openLink(const QString& url) { return openLinkInBrowserWindow(url); }

void DesktopServicesX11::sleep(int milliseconds) {
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

bool DesktopServicesX11::usesSharedMemory() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->hasShm;
}

void DesktopServicesX11::disableSharedMemory() {
    std::lock_guard lock(m_state->mutex);
    XErrorTrap trap(m_state->dpy());
    m_state->hasShm = false;
    m_state->shm.reset();
}

std::unique_ptr<DesktopServices> createNativeDesktopServices() { return DesktopServicesX11::open(); }

QString nativeDesktopPlatformName() { return QStringLiteral("x11"); }

} // namespace pelmo
