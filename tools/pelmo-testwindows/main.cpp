// pelmo-testwindows: opens and changes real top-level X11 windows on command, so that tests can
// check window lookup, geometry, foreground control and screen copies against the real thing.
//
// Reads one command per line on stdin and answers each with one line on stdout: "ok [values]" or
// "error <reason>". Window ids are decimal.
//
//   open <x> <y> <width> <height> <options> [title...]
//        options: comma-separated, "-" for none:
//          hidden     create but never map (a hidden titled window)
//          iconic     ask to start minimised
//          pattern    paint TestPattern.h's picture
//          color=RRGGBB   paint one colour (default grey)
//          legacy     title only in WM_NAME as COMPOUND_TEXT (no _NET_WM_NAME)
//        Without a title the window has none. Answers "ok <id>" once the window is on screen
//        (or, for hidden and iconic ones, once the server has it).
//   close <id> | map <id> | unmap <id> | iconify <id> | raise <id>
//   move <id> <x> <y>
//   cursor <id> <font-cursor-number>      shape shown while the pointer is over the window
//   geom <id>                             "ok <x> <y> <width> <height>" of the client area on the root
//   frame <id>                            the same for the root child holding the window (the window
//                                         manager's frame, or the window itself), border included
//   quit
#include "TestPattern.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

Display* g_display = nullptr;

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

void reply(const std::string& line) { std::cout << line << '\n' << std::flush; }

Atom atom(const char* name) { return XInternAtom(g_display, name, False); }

unsigned long pixelOf(std::uint32_t rgb) {
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(g_display, XDefaultColormap(g_display, XDefaultScreen(g_display)), &colour);
    return colour.pixel;
}

Pixmap patternPixmap(Window w, int width, int height) {
    const int screen = XDefaultScreen(g_display);
    const int depth = XDefaultDepth(g_display, screen);
    const Pixmap pixmap = XCreatePixmap(g_display, w, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        static_cast<unsigned>(depth));
    auto* data = static_cast<char*>(std::calloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 4));
    XImage* image = XCreateImage(g_display, XDefaultVisual(g_display, screen), static_cast<unsigned>(depth), ZPixmap, 0,
                                 data, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgb = pelmo::testwindows::patternPixel(x, y);
            const unsigned long pixel = (((rgb >> 16) & 0xFF) << 16 & image->red_mask) |
                                        (((rgb >> 8) & 0xFF) << 8 & image->green_mask) |
                                        ((rgb & 0xFF) & image->blue_mask);
            XPutPixel(image, x, y, pixel);
        }
    }
    const GC gc = XCreateGC(g_display, pixmap, 0, nullptr);
    XPutImage(g_display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(g_display, gc);
    XDestroyImage(image); // frees `data` too
    return pixmap;
}

void setTitle(Window w, const std::string& title, bool legacy) {
    std::vector<char> buffer(title.begin(), title.end());
    buffer.push_back('\0');
    char* list[] = {buffer.data()};
    XTextProperty text{};
    if (Xutf8TextListToTextProperty(g_display, list, 1, legacy ? XCompoundTextStyle : XStdICCTextStyle, &text) >=
        Success) {
        XSetWMName(g_display, w, &text);
        XFree(text.value);
    }
    if (!legacy) {
        XChangeProperty(g_display, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }
}

// Processes events until `done` holds or two seconds pass; false on time-out.
template <typename Done>
bool pumpUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        while (XPending(g_display) > 0) {
            XEvent event{};
            XNextEvent(g_display, &event);
            if (done(&event)) {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{XConnectionNumber(g_display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
    return true;
}

void drain() {
    while (XPending(g_display) > 0) {
        XEvent event{};
        XNextEvent(g_display, &event);
    }
}

std::string openWindow(std::istringstream& in) {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string options;
    if (!(in >> x >> y >> width >> height >> options) || width <= 0 || height <= 0) {
        return "error usage: open <x> <y> <width> <height> <options> [title]";
    }
    std::string title;
    std::getline(in >> std::ws, title);

    bool hidden = false;
    bool iconic = false;
    bool pattern = false;
    bool legacy = false;
    std::uint32_t colour = 0x808080;
    std::stringstream list(options);
    for (std::string option; std::getline(list, option, ',');) {
        if (option == "hidden") {
            hidden = true;
        } else if (option == "iconic") {
            iconic = true;
        } else if (option == "pattern") {
            pattern = true;
        } else if (option == "legacy") {
            legacy = true;
        } else if (option.rfind("color=", 0) == 0) {
            colour = static_cast<std::uint32_t>(std::stoul(option.substr(6), nullptr, 16));
        } else if (option != "-") {
            return "error unknown option " + option;
        }
    }

    const Window root = XDefaultRootWindow(g_display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = pixelOf(colour);
    attributes.event_mask = ExposureMask | StructureNotifyMask | PropertyChangeMask;
    const Window w = XCreateWindow(g_display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                   0, CopyFromParent, InputOutput, nullptr, CWBackPixel | CWEventMask, &attributes);
    if (pattern) {
        const Pixmap pixmap = patternPixmap(w, width, height);
        XSetWindowBackgroundPixmap(g_display, w, pixmap);
        XFreePixmap(g_display, pixmap);
    }
    if (!title.empty()) {
        setTitle(w, title, legacy);
    }
    // A user-given position and size, so that window managers keep both.
    XSizeHints size{};
    size.flags = USPosition | USSize | PPosition | PSize;
    size.x = x;
    size.y = y;
    size.width = width;
    size.height = height;
    XSetWMNormalHints(g_display, w, &size);
    XWMHints hints{};
    hints.flags = StateHint | InputHint;
    hints.input = True;
    hints.initial_state = iconic ? IconicState : NormalState;
    XSetWMHints(g_display, w, &hints);

    if (hidden) {
        XSync(g_display, False);
        return "ok " + std::to_string(w);
    }
    XMapWindow(g_display, w);
    XFlush(g_display);
    const Atom wmState = atom("WM_STATE");
    // Shown: the first Expose means the server painted the background. Started minimised under a
    // window manager there is no Expose; the window manager's WM_STATE marks that it took over.
    bool seen = false;
    pumpUntil([&](XEvent* event = nullptr) {
        if (event != nullptr && event->xany.window == w) {
            if (event->type == Expose ||
                (iconic && event->type == PropertyNotify && event->xproperty.atom == wmState)) {
                seen = true;
            }
        }
        return seen;
    });
    XSync(g_display, False);
    return "ok " + std::to_string(w);
}

std::string command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "open") {
        return openWindow(in);
    }
    if (verb == "quit") {
        return "ok";
    }
    unsigned long id = 0;
    if (!(in >> id)) {
        return "error missing window id";
    }
    const Window w = id;
    if (verb == "close") {
        XDestroyWindow(g_display, w);
    } else if (verb == "map") {
        XMapWindow(g_display, w);
    } else if (verb == "unmap") {
        XUnmapWindow(g_display, w);
    } else if (verb == "iconify") {
        XIconifyWindow(g_display, w, XDefaultScreen(g_display));
    } else if (verb == "raise") {
        XRaiseWindow(g_display, w);
    } else if (verb == "move") {
        int x = 0;
        int y = 0;
        if (!(in >> x >> y)) {
            return "error usage: move <id> <x> <y>";
        }
        XMoveWindow(g_display, w, x, y);
    } else if (verb == "cursor") {
        unsigned int shape = 0;
        if (!(in >> shape)) {
            return "error usage: cursor <id> <shape>";
        }
        XDefineCursor(g_display, w, XCreateFontCursor(g_display, shape));
    } else if (verb == "geom") {
        Window rootReturn = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (XGetGeometry(g_display, w, &rootReturn, &x, &y, &width, &height, &border, &depth) == 0 ||
            XTranslateCoordinates(g_display, w, rootReturn, 0, 0, &x, &y, &child) == 0) {
            return "error no such window";
        }
        return "ok " + std::to_string(x) + ' ' + std::to_string(y) + ' ' + std::to_string(width) + ' ' +
               std::to_string(height);
    } else if (verb == "frame") {
        Window top = w;
        while (true) {
            Window rootReturn = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(g_display, top, &rootReturn, &parent, &children, &count) == 0) {
                return "error no such window";
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == rootReturn) {
                break;
            }
            top = parent;
        }
        Window rootReturn = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (XGetGeometry(g_display, top, &rootReturn, &x, &y, &width, &height, &border, &depth) == 0) {
            return "error no such window";
        }
        return "ok " + std::to_string(x) + ' ' + std::to_string(y) + ' ' + std::to_string(width + 2 * border) + ' ' +
               std::to_string(height + 2 * border);
    } else {
        return "error unknown command " + verb;
    }
    XSync(g_display, False);
    return "ok";
}

} // namespace

int main() {
    std::setlocale(LC_ALL, "");
    g_display = XOpenDisplay(nullptr);
    if (g_display == nullptr) {
        std::fprintf(stderr, "pelmo-testwindows: cannot open display\n");
        return 1;
    }
    // Commands may name windows that are already gone; that is the caller's test, not a crash.
    XSetErrorHandler(&ignoreErrors);
    std::string pending;
    char buffer[4096];
    while (true) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {XConnectionNumber(g_display), POLLIN, 0}};
        drain();
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.empty()) {
                continue;
            }
            reply(command(line));
            if (line == "quit") {
                XCloseDisplay(g_display);
                return 0;
            }
        }
    }
    XCloseDisplay(g_display);
    return 0;
}
