#pragma once

#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelmo::test {

/// Reads where a window's inside (without the window manager's frame) lies on the screen, through
/// a connection of its own. Kept apart from the tests because Xlib's macros clash with gtest's names.
class ClientArea {
public:
    /// Throws std::runtime_error when the display cannot be opened.
    explicit ClientArea(const std::string& displayName);
    ~ClientArea();
    ClientArea(const ClientArea&) = delete;
    ClientArea& operator=(const ClientArea&) = delete;
    ClientArea(ClientArea&&) = delete;
    ClientArea& operator=(ClientArea&&) = delete;

    /// The inside of `window` in screen pixels while it is viewable; nullopt otherwise.
    std::optional<QRect> of(std::uint64_t window);

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace pelmo::test
