/*
 * Starts and drives X servers and helper programs for display tests. ChildProcess forks and execs
 * a program with a merged environment, redirected descriptors and a parent-death signal, and stops
 * it with SIGTERM, then SIGKILL. X11TestDisplay starts Xvfb, learns its display number through a
 * pipe, and can start Openbox and wait until it frames windows; shared keeps one display per
 * window-manager choice for the whole run. TestWindows speaks a line protocol over pipes with the
 * pelmo-testwindows helper, and the free functions open short Xlib connections to set resources,
 * move the pointer, create a titled window or inspect windows.
 */
#include "X11TestDisplay.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelmo::test {
namespace {

// Generous: on a loaded machine a window manager may take many seconds to set itself up (fonts).
constexpr auto kStartLimit = std::chrono::seconds(60);

// The text before the first '='; an entry without '=' is its own name, since find gives npos and
// substr keeps the whole string.
std::string environmentName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

/// Reads one '\n'-terminated line from `fd` within `limit`; false on time-out or end of file.
bool readLineFrom(int fd, std::string& buffer, std::string& line, std::chrono::milliseconds limit) {
    // buffer carries bytes read past the returned line from one call to the next, so each call for
    // one descriptor must pass the same buffer.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // A line already in the buffer is returned, without its '\n', before anything more is
        // read.
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // A poll time-out or error just loops back; the deadline check above is what ends the
        // wait.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // Zero bytes means the writer closed its end; only a read interrupted by a signal is
        // retried.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Whether a window manager runs on the display: its check window names itself.
bool windowManagerReady(const std::string& name) {
    // The unique_ptr closes the connection on every return path.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name.c_str()), &XCloseDisplay);
    if (!display) {
        return false;
    }
    const Atom check = XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", False);
    const Atom windowType = XInternAtom(display.get(), "WINDOW", False);
    // Reads the one-window _NET_SUPPORTING_WM_CHECK property of w, giving 0 when it is missing or
    // has another type, format or length.
    auto read = [&](Window w) -> Window {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window result = 0;
        if (XGetWindowProperty(display.get(), w, check, 0, 1, False, windowType, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            if (type == windowType && format == 32 && count == 1) {
                result = *reinterpret_cast<Window*>(data);
            }
            XFree(data);
        }
        return result;
    };
    // The window named by the root may already be gone; such an error must not end the test.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window w = read(XDefaultRootWindow(display.get()));
    // Ready means the root names a window whose own property names that same window; a stale or
    // foreign window fails this.
    const bool ready = w != 0 && read(w) == w;
    // XSync brings any error from these requests in while the silent handler is still installed,
    // before the previous handler comes back.
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return ready;
}

// Whether the window manager frames new windows. Openbox names its check window before it
// manages windows, and a window mapped in between is never framed: so a probe window is mapped,
// and mapped afresh, until one is framed.
bool windowManagerFramesWindows(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name.c_str()), &XCloseDisplay);
    if (!display) {
        return false;
    }
    Display* d = display.get();
    const Window root = XDefaultRootWindow(d);
    // A probe counts as framed once its parent is no longer the root, that is, the window manager
    // has reparented it.
    const auto framed = [d, root](Window probe) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, probe, &rootReturn, &parent, &children, &count) == 0) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        return parent != root;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh probe each round, with up to 3 seconds to be framed, until the overall limit;
        // each probe is destroyed whether it was framed or not.
        const Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
        XStoreName(d, probe, "pelmo window manager probe");
        XMapWindow(d, probe);
        XSync(d, False);
        const bool done = waitUntil([&] { return framed(probe); }, std::chrono::seconds(3));
        XDestroyWindow(d, probe);
        XSync(d, False);
        if (done) {
            return true;
        }
    }
    return false;
}

} // namespace

// Any value other than Openbox prints as NoWindowManager.
std::string toString(WindowManager wm) { return wm == WindowManager::Openbox ? "Openbox" : "NoWindowManager"; }

// ---- ChildProcess -------------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           int stdinFd, int stdoutFd, bool quiet) {
    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<std::string> env;
    // An inherited entry whose name matches one of environment's is left out, then environment is
    // appended, so given values win: with DISPLAY=:5 given, the inherited DISPLAY is dropped.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& extra : environment) {
            replaced = replaced || environmentName(extra) == environmentName(entry);
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // envp and argp point into env and args, which stay alive in the child until exec replaces its
    // image.
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    // O_CLOEXEC keeps this descriptor out of the new program except as the dup2 copy on stderr,
    // which does not carry the flag.
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Taken before fork so the child can compare it with getppid after prctl.
    const pid_t parent = getpid();

    m_pid = fork();
    if (m_pid == 0) {
        // A crashed test binary must not leave servers behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect would never deliver the signal, and the
        // child is already reparented, so it exits instead.
        if (getppid() != parent) {
            _exit(127);
        }
        if (stdinFd >= 0) {
            dup2(stdinFd, STDIN_FILENO);
        }
        if (stdoutFd >= 0) {
            dup2(stdoutFd, STDOUT_FILENO);
        }
        if (quiet && devNull >= 0) {
            dup2(devNull, STDERR_FILENO);
        }
        // execvpe searches PATH for argp[0]; the child reaches _exit(127) only when exec fails.
        // Descriptors made with O_CLOEXEC reach the program only as their dup2 copies on stdin,
        // stdout or stderr.
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The parent never uses /dev/null and closes its copy whether or not fork succeeded.
    if (devNull >= 0) {
        ::close(devNull);
    }
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
}

// The moved-from object keeps -1, so its stop and destructor do nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The process this object held is stopped first, so assigning over a running child ends
        // it.
        stop();
        m_pid = other.m_pid;
        other.m_pid = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (m_pid <= 0) {
        return false;
    }
    int status = 0;
    // WNOHANG returns at once; when it returns the pid the child has ended and is reaped here, and
    // m_pid becomes -1 so later calls do nothing.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop() {
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    int status = 0;
    // Up to 100 checks 10 ms apart give the child about one second after SIGTERM before SIGKILL
    // and a blocking wait.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// ---- X11TestDisplay -----------------------------------------------------------------------------

X11TestDisplay& X11TestDisplay::shared(WindowManager wm) {
    // A function-local map: each window-manager choice starts its display on first use and keeps
    // it until the program exits.
    static std::map<WindowManager, std::unique_ptr<X11TestDisplay>> displays;
    auto& slot = displays[wm];
    if (!slot) {
        slot.reset(new X11TestDisplay(wm, kWidth, kHeight));
    }
    return *slot;
}

std::unique_ptr<X11TestDisplay> X11TestDisplay::startPrivate(WindowManager wm, int width, int height) {
    // Owned by the caller and stopped when it is destroyed, unlike the displays from shared.
    return std::unique_ptr<X11TestDisplay>(new X11TestDisplay(wm, width, height));
}

X11TestDisplay::X11TestDisplay(WindowManager wm, int width, int height) : m_wm(wm) {
    int fds[2];
    // Both ends carry O_CLOEXEC; Xvfb gets only the write end, as its stdout through dup2, and
    // -displayfd 1 makes it write the display number there.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // -displayfd: the server takes the first free display number itself and writes it to the fd
    // once it accepts connections, which is both the collision-free choice and the readiness signal.
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    m_server = ChildProcess({"Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset"}, {}, -1,
                            fds[1], true);
    ::close(fds[1]);
    // The parent's write end is closed first, so if Xvfb exits its stdout closes and the read sees
    // end of file rather than waiting out the limit.
    std::string buffer;
    std::string line;
    const bool started = readLineFrom(fds[0], buffer, line, kStartLimit);
    ::close(fds[0]);
    if (!started || line.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    // Xvfb writes the bare display number, so 3 becomes the name ":3".
    m_name = ":" + line;

    // Both checks must pass in turn, each with its own 60-second limit: the check window named,
    // then a probe window framed.
    if (wm == WindowManager::Openbox) {
        m_windowManager = ChildProcess({"openbox", "--sm-disable"}, {"DISPLAY=" + m_name}, -1, -1, true);
        if (!waitUntil([&] { return windowManagerReady(m_name); }, kStartLimit) ||
            !windowManagerFramesWindows(m_name, kStartLimit)) {
            throw std::runtime_error("openbox did not start on " + m_name);
        }
    }
}

X11TestDisplay::~X11TestDisplay() {
    // The window manager is stopped while its server is still running, then the server.
    m_windowManager.stop();
    m_server.stop();
}

// ---- TestWindows --------------------------------------------------------------------------------

TestWindows::TestWindows(const X11TestDisplay& display) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The helper gets the read end of toChild as stdin and the write end of fromChild as stdout;
    // the parent closes its copies of those two, keeping the other ends.
    m_process = ChildProcess({PELMO_TESTWINDOWS_PATH}, {"DISPLAY=" + display.name()}, toChild[0], fromChild[1], false);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
    // SIGPIPE from a helper that died would end the test binary instead of failing one test.
    signal(SIGPIPE, SIG_IGN);
}

TestWindows::~TestWindows() {
    // Closing its input ends the helper, and with its connection every window it opened.
    ::close(m_toChild);
    // The helper gets up to two seconds to exit by itself before stop sends signals.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (m_process.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_process.stop();
    ::close(m_fromChild);
}

std::string TestWindows::readLine() {
    std::string line;
    // Five seconds per answer; m_buffer keeps bytes past the line for the next call.
    if (!readLineFrom(m_fromChild, m_buffer, line, std::chrono::seconds(5))) {
        throw std::runtime_error("pelmo-testwindows did not answer");
    }
    return line;
}

void TestWindows::commandNoWait(const std::string& line) {
    const std::string text = line + "\n";
    // A short write throws too; with SIGPIPE ignored, a dead helper shows up here as a failed
    // write.
    if (write(m_toChild, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("pelmo-testwindows is gone");
    }
    // Each line sent owes one answer, which a later command collects.
    ++m_unanswered;
}

std::string TestWindows::command(const std::string& line) {
    commandNoWait(line);
    // Answers owed to earlier commandNoWait lines are read and dropped unchecked, so the answer
    // read last is this command's. Example: two commandNoWait calls then command owe three
    // answers; two are discarded.
    for (; m_unanswered > 1; --m_unanswered) {
        readLine();
    }
    m_unanswered = 0;
    std::string answer = readLine();
    // An answer not starting with "ok" throws with the command and the answer; otherwise the text
    // after "ok " is returned, empty for a bare "ok".
    if (answer.rfind("ok", 0) != 0) {
        throw std::runtime_error("pelmo-testwindows: " + line + " -> " + answer);
    }
    return answer.size() > 3 ? answer.substr(3) : std::string();
}

WindowHandle TestWindows::open(int x, int y, int width, int height, const std::string& options,
                               const std::string& title) {
    // "-" stands for no options; a title, when given, follows after a space at the end of the
    // line.
    const std::string answer =
        command("open " + std::to_string(x) + ' ' + std::to_string(y) + ' ' + std::to_string(width) + ' ' +
                std::to_string(height) + ' ' + (options.empty() ? "-" : options) + (title.empty() ? "" : " " + title));
    // The answer text is the window handle; stoull throws when it does not start with a number.
    return std::stoull(answer);
}

void TestWindows::close(WindowHandle w) { command("close " + std::to_string(w)); }

namespace {
QRect parseRect(const std::string& text) {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // The helper answers with x, y, width and height as four integers; fewer than four parsed
    // throws.
    if (std::sscanf(text.c_str(), "%d %d %d %d", &x, &y, &width, &height) != 4) {
        throw std::runtime_error("bad geometry answer: " + text);
    }
    return QRect(x, y, width, height);
}
} // namespace

QRect TestWindows::clientGeometry(WindowHandle w) { return parseRect(command("geom " + std::to_string(w))); }

QRect TestWindows::frameGeometry(WindowHandle w) { return parseRect(command("frame " + std::to_string(w))); }

namespace {
using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;
DisplayPtr connect(const X11TestDisplay& display) {
    DisplayPtr d(XOpenDisplay(display.name().c_str()), &XCloseDisplay);
    if (!d) {
        throw std::runtime_error("cannot connect to " + display.name());
    }
    return d;
}
} // namespace

void setRootResources(const X11TestDisplay& display, const std::optional<std::string>& text) {
    const DisplayPtr d = connect(display);
    const Atom property = XInternAtom(d.get(), "RESOURCE_MANAGER", False);
    const Window root = XDefaultRootWindow(d.get());
    // With text, the root's RESOURCE_MANAGER property is replaced by it as an 8-bit STRING;
    // without text, the property is deleted.
    if (text) {
        XChangeProperty(d.get(), root, property, XInternAtom(d.get(), "STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
    } else {
        XDeleteProperty(d.get(), root, property);
    }
    // XSync waits until the server has processed the change before the connection closes.
    XSync(d.get(), False);
}

void warpPointer(const X11TestDisplay& display, int x, int y) {
    const DisplayPtr d = connect(display);
    // With no source window the pointer moves to absolute root coordinates.
    XWarpPointer(d.get(), None, XDefaultRootWindow(d.get()), 0, 0, 0, 0, x, y);
    XSync(d.get(), False);
}

OwnTitledWindow::OwnTitledWindow(const X11TestDisplay& display, const std::string& title) {
    // The connection stays open in m_display for the window's lifetime: the window goes away when
    // the destructor closes the connection.
    DisplayPtr d = connect(display);
    // Created but never mapped; it exists to carry its title.
    const Window window = XCreateSimpleWindow(d.get(), XDefaultRootWindow(d.get()), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(d.get(), window, title.c_str());
    XSync(d.get(), False);
    m_id = window;
    m_display = d.release();
}

OwnTitledWindow::~OwnTitledWindow() { XCloseDisplay(static_cast<Display*>(m_display)); }

bool isViewable(const X11TestDisplay& display, WindowHandle window) {
    const DisplayPtr d = connect(display);
    // The window may be gone already; that error must not end the test.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    // IsViewable requires the window and all its ancestors to be mapped, not the window alone.
    const bool viewable = XGetWindowAttributes(d.get(), window, &attributes) != 0 && attributes.map_state == IsViewable;
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return viewable;
}

int mappedPopupCount(const X11TestDisplay& display) {
    const DisplayPtr d = connect(display);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d.get(), XDefaultRootWindow(d.get()), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    // The child list is freed with XFree on every return path.
    const std::unique_ptr<Window, int (*)(void*)> owned(children, &XFree);
    // A window may close between the two requests; that error must not end the test.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int popups = 0;
    // Counts top-level windows that are override-redirect, viewable and InputOutput; InputOnly
    // windows are left out.
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d.get(), children[i], &attributes) != 0 && attributes.override_redirect &&
            attributes.map_state == IsViewable && attributes.c_class == InputOutput) {
            ++popups;
        }
    }
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return popups;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the first sleep, so one that already holds returns at once;
    // false means the last check, made at or after the deadline, still failed.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace pelmo::test
