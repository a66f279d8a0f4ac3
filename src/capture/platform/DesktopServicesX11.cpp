#include "capture/platform/DesktopServicesX11.h"

#include "capture/platform/DesktopServicesBackends.h"
#include "capture/platform/ExeVersion.h"
#include "capture/platform/ProgramLauncher.h"
#include "capture/platform/X11ScreenCopy.h"
#include "capture/platform/X11Support.h"
#include "capture/platform/X11WindowOwner.h"

#include <QStringList>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace pelmo {
namespace {

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};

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
    "ATOM",
    "CARDINAL",
    "WINDOW",
    "STRING",
    "UTF8_STRING",
    "WM_STATE",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_NAME",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_FRAME_EXTENTS",
    "RESOURCE_MANAGER",
    "_PELMO_SERVER_TIME",
};

bool sameRect(const std::optional<ScreenRect>& a, const std::optional<ScreenRect>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

struct DesktopServicesX11::State {
    explicit State(DisplayPtr opened)
        : lostConnection(opened.get()), display(std::move(opened)), root(XDefaultRootWindow(display.get())) {}

    // Declared before the display: the guard must outlive it.
    LostConnectionGuard lostConnection;
    DisplayPtr display;
    Window root = 0;
    Atom atoms[aCount] = {};
    Window timeWindow = 0;
    bool hasXfixes = false;
    bool hasMonitors = false;
    // Declared after the display, so that it goes while the display is still open.
    std::unique_ptr<X11ScreenCopy> screenCopy;
    std::mutex mutex;

    Display* dpy() const { return display.get(); }
    Atom atom(AtomId id) const { return atoms[id]; }

    // ---- properties ---------------------------------------------------------------------------

    std::optional<std::vector<unsigned long>> longProperty(Window w, Atom property, Atom type) const {
        return pelmo::longProperty(dpy(), w, property, type);
    }

    Window windowProperty(Window w, Atom property) const {
        const auto items = longProperty(w, property, atom(aWindow));
        return items && !items->empty() ? (*items)[0] : 0;
    }

    std::optional<QByteArray> byteProperty(Window w, Atom property, Atom type) const {
        return pelmo::byteProperty(dpy(), w, property, type);
    }

    bool hasWmState(Window w) const { return hasProperty(dpy(), w, atom(aWmState)); }

    QString title(Window w) const {
        if (auto utf8 = byteProperty(w, atom(aNetWmName), atom(aUtf8String)); utf8 && !utf8->isEmpty()) {
            return QString::fromUtf8(*utf8);
        }
        return wmName(dpy(), w, atom(aUtf8String));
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

    struct TreeNode {
        Window parent = 0;
        std::vector<Window> children; ///< bottom-most first
    };

    /// A window's parent and children; nullopt when the window no longer exists.
    std::optional<TreeNode> queryTree(Window w) const {
        Window rootReturn = 0;
        TreeNode node;
        Window* list = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy(), w, &rootReturn, &node.parent, &list, &count) == 0) {
            return std::nullopt;
        }
        const XPtr<Window> owned(list);
        if (list != nullptr) {
            node.children.assign(list, list + count);
        }
        return node;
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
                for (Window c : queryTree(w).value_or(TreeNode{}).children) {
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
        const auto rootNode = queryTree(root);
        if (!rootNode) {
            return std::nullopt;
        }
        // Topmost first: the children come bottom-most first.
        for (auto it = rootNode->children.rbegin(); it != rootNode->children.rend(); ++it) {
            const Window w = *it;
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
            const auto node = queryTree(w);
            const Window parent = node ? node->parent : 0;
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
        const auto geometry = windowGeometry(dpy(), w);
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
        while (!lostConnection.lost()) {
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

    QSize rootSize() const { return pelmo::rootSize(dpy(), root); }

    /// Of `candidates` (client windows), the foreground one; else the topmost viewable one in the
    /// stacking order; else the topmost of the others; the first candidate when none is stacked.
    Window lastUsed(const std::vector<Window>& candidates) const {
        const auto isCandidate = [&](Window w) {
            return std::find(candidates.begin(), candidates.end(), w) != candidates.end();
        };
        if (const Window active = foreground(); active != 0 && isCandidate(active)) {
            return active;
        }
        const auto rootNode = queryTree(root);
        Window hiddenTopmost = 0;
        if (rootNode) {
            // Root children come bottom-most first; under a window manager they are the frames.
            for (auto it = rootNode->children.rbegin(); it != rootNode->children.rend(); ++it) {
                const Window client = clientWindow(*it);
                if (!isCandidate(client)) {
                    continue;
                }
                if (viewable(client)) {
                    return client;
                }
                if (hiddenTopmost == 0) {
                    hiddenTopmost = client;
                }
            }
        }
        return hiddenTopmost != 0 ? hiddenTopmost : candidates.front();
    }
};

namespace {

/// What a public method holds while it talks to the server: the backend's lock (which a wait may
/// release for a moment) and the error trap.
struct Held {
    std::unique_lock<std::mutex>& lock;
    XErrorTrap& trap;
};

/// The one way into the display: under the lock, with an error trap set, or `whenLost` at once
/// when the connection broke (Xlib would then answer every request with a failure).
template <typename Result, typename Body>
Result onDisplay(DesktopServicesX11::State& state, Result whenLost, Body&& body) {
    std::unique_lock lock(state.mutex);
    if (state.lostConnection.lost()) {
        return whenLost;
    }
    XErrorTrap trap(state.dpy());
    Held held{lock, trap};
    return body(held);
}

} // namespace

// ---- DesktopServicesX11 -----------------------------------------------------------------------

std::unique_ptr<DesktopServicesX11> DesktopServicesX11::open(const QByteArray& displayName) {
    DisplayPtr display(XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData()));
    if (!display) {
        return nullptr;
    }
    // Xlib's default reaction to a lost connection is exit(); the client should rather go on
    // without a desktop than vanish.
    auto state = std::make_unique<State>(std::move(display));
    Display* dpy = state->dpy();
    XInternAtoms(dpy, const_cast<char**>(kAtomNames), aCount, False, state->atoms);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    state->timeWindow = XCreateWindow(dpy, state->root, -1, -1, 1, 1, 0, 0, InputOnly, nullptr,
                                      CWOverrideRedirect | CWEventMask, &attributes);

    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    const bool hasShm = XShmQueryVersion(dpy, &major, &minor, &pixmaps) != 0;
    state->screenCopy = std::make_unique<X11ScreenCopy>(dpy, state->root, hasShm);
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
    const std::lock_guard lock(m_state->mutex);
    if (m_state->lostConnection.lost()) {
        m_state->screenCopy->releaseAfterLostConnection();
        return;
    }
    const XErrorTrap trap(m_state->dpy());
    m_state->screenCopy->disableSharedMemory();
    if (m_state->timeWindow != 0) {
        XDestroyWindow(m_state->dpy(), m_state->timeWindow);
    }
}

QString DesktopServicesX11::platformName() const { return QStringLiteral("x11"); }

WindowHandle DesktopServicesX11::findWindow(const QString& title) {
    if (title.isEmpty()) {
        return 0;
    }
    std::vector<Window> matches;
    enumerateWindows([&](WindowHandle w, const QString& t) {
        if (t == title) {
            matches.push_back(w);
        }
        return true;
    });
    if (matches.size() <= 1) {
        return matches.empty() ? 0 : matches.front();
    }
    // The window list runs oldest first; the user means the window they used last.
    return onDisplay(*m_state, WindowHandle{matches.front()},
                     [&](Held&) -> WindowHandle { return m_state->lastUsed(matches); });
}

bool DesktopServicesX11::enumerateWindows(const WindowVisitor& visit) {
    // The titles are collected under the lock and handed out after it, so a visitor may call back
    // into this object.
    using Titled = std::vector<std::pair<Window, QString>>;
    const auto titled = onDisplay(*m_state, std::optional<Titled>(), [&](Held&) -> std::optional<Titled> {
        const auto windows = m_state->topLevelWindows();
        if (!windows) {
            return std::nullopt;
        }
        Titled found;
        for (Window w : *windows) {
            QString t = m_state->title(w);
            if (!t.isEmpty()) {
                found.emplace_back(w, std::move(t));
            }
        }
        return found;
    });
    if (!titled) {
        return false;
    }
    for (const auto& [w, t] : *titled) {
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
    return onDisplay(*m_state, QString(), [&](Held&) { return m_state->title(window); });
}

bool DesktopServicesX11::isOwnWindow(WindowHandle window) {
    return onDisplay(*m_state, false, [&](Held&) { return x11WindowProcess(m_state->dpy(), window) == getpid(); });
}

std::optional<ScreenRect> DesktopServicesX11::windowRect(WindowHandle window) {
    return onDisplay(*m_state, std::optional<ScreenRect>(), [&](Held&) { return m_state->rect(window); });
}

WindowHandle DesktopServicesX11::foregroundWindow() {
    return onDisplay(*m_state, WindowHandle{0}, [&](Held&) -> WindowHandle { return m_state->foreground(); });
}

bool DesktopServicesX11::setForegroundWindow(WindowHandle window) {
    return onDisplay(*m_state, false, [&](Held& held) {
        if (!m_state->exists(window)) {
            return false;
        }
        if (m_state->foreground() == window) {
            return true;
        }
        m_state->requestActivation(window);
        held.trap.syncFailed();
        if (!m_state->waitFor(held.lock, [&] { return m_state->foreground() == window; })) {
            return false;
        }
        m_state->waitForSteadyRect(held.lock, window);
        return m_state->foreground() == window;
    });
}

bool DesktopServicesX11::isMinimised(WindowHandle window) {
    if (window == 0) {
        return false;
    }
    return onDisplay(*m_state, false, [&](Held&) { return m_state->minimised(window); });
}

bool DesktopServicesX11::restoreWindow(WindowHandle window) {
    return onDisplay(*m_state, false, [&](Held& held) {
        if (!m_state->exists(window)) {
            return false;
        }
        // Mapping is how ICCCM asks for Iconic -> Normal; the activation also de-iconifies under
        // window managers that ignore the map request of a managed window.
        XMapWindow(m_state->dpy(), window);
        held.trap.syncFailed();
        if (m_state->liveWmCheckWindow() == 0) {
            m_state->waitFor(held.lock, [&] { return m_state->viewable(window); });
        }
        m_state->requestActivation(window);
        held.trap.syncFailed();
        const bool restored =
            m_state->waitFor(held.lock, [&] { return !m_state->minimised(window) && m_state->viewable(window); });
        m_state->waitForSteadyRect(held.lock, window);
        return restored;
    });
}

std::optional<QImage> DesktopServicesX11::copyScreen(const ScreenRect& area) {
    QImage result;
    if (!copyScreenInto(area, result)) {
        return std::nullopt;
    }
    return result;
}

bool DesktopServicesX11::copyScreenInto(const ScreenRect& area, QImage& target) {
    return onDisplay(*m_state, false, [&](Held& held) {
        return m_state->screenCopy->copyInto(held.trap, area, m_state->rootSize(), target);
    });
}

std::vector<MonitorInfo> DesktopServicesX11::monitors() {
    return onDisplay(*m_state, std::vector<MonitorInfo>(), [&](Held&) {
        std::vector<MonitorInfo> result;
        if (m_state->hasMonitors) {
            int count = 0;
            const std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> list(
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
    });
}

int DesktopServicesX11::logicalDpi() {
    constexpr int kDefaultDpi = 96;
    // Read from the server each time: XResourceManagerString is a copy taken at connection time
    // and would miss a scale changed while the client runs.
    const auto resources = onDisplay(*m_state, std::optional<QByteArray>(), [&](Held&) {
        return m_state->byteProperty(m_state->root, m_state->atom(aResourceManager), m_state->atom(aString));
    });
    if (!resources) {
        return kDefaultDpi;
    }
    int dpi = kDefaultDpi;
    for (const QByteArray& line : resources->split('\n')) {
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
    return onDisplay(*m_state, CursorSample(),
                     [&](Held&) { return m_state->hasXfixes ? readCursor(m_state->dpy()) : CursorSample(); });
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
    return onDisplay(*m_state, false, [&](Held&) { return m_state->screenCopy->usesSharedMemory(); });
}

void DesktopServicesX11::disableSharedMemory() {
    onDisplay(*m_state, 0, [&](Held&) {
        m_state->screenCopy->disableSharedMemory();
        return 0;
    });
}

std::unique_ptr<DesktopServices> createNativeDesktopServices() { return DesktopServicesX11::open(); }

QString nativeDesktopPlatformName() { return QStringLiteral("x11"); }

} // namespace pelmo
