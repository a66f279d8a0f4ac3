/*
 * Opens an X display connection of its own, which the Closer deleter releases when the object
 * goes, and reports where a window's inside lies on the root window. A window that cannot be
 * queried, is not viewable, or whose coordinates cannot be translated yields nullopt.
 */
#include "ClientArea.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace pelmo::test {

struct ClientArea::Connection {
    struct Closer {
        void operator()(Display* connection) const { XCloseDisplay(connection); }
    };
    std::unique_ptr<Display, Closer> display;
};

ClientArea::ClientArea(const std::string& displayName) : m_connection(std::make_unique<Connection>()) {
    m_connection->display.reset(XOpenDisplay(displayName.c_str()));
    if (!m_connection->display) {
        throw std::runtime_error("cannot open display " + displayName);
    }
}

ClientArea::~ClientArea() = default;

std::optional<QRect> ClientArea::of(std::uint64_t window) {
    Display* display = m_connection->display.get();
    const auto handle = static_cast<Window>(window);
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translating the window's own (0, 0) to root coordinates gives the inside's top-left corner,
    // and the attribute width and height exclude the X border, so the rectangle leaves out any
    // frame.
    if (XGetWindowAttributes(display, handle, &attributes) == 0 || attributes.map_state != IsViewable ||
        XTranslateCoordinates(display, handle, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0) {
        return std::nullopt;
    }
    return QRect(x, y, attributes.width, attributes.height);
}

} // namespace pelmo::test
