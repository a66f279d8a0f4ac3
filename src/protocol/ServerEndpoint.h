#pragma once

#include <cstdint>
#include <string>

namespace pelmo {

/// Where the help server listens.
struct ServerEndpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 30010;
};

} // namespace pelmo
