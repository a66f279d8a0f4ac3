#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

namespace pelmo {

/// Where the file server is and how long a transfer may wait on it. The password is only ever
/// handed to the FTP library, never written anywhere.
struct FtpSettings {
    QString host = QStringLiteral("127.0.0.1");
    std::uint16_t port = 21;
    QString user = QStringLiteral("orvane");
    QString password;
    /// Limit for opening the control connection (a host that never answers).
    std::chrono::milliseconds connectTimeout{10000};
    /// Limit for each reply of the server once connected (a server that stopped talking).
    std::chrono::milliseconds responseTimeout{10000};
    /// A data transfer that moves no byte for this long is given up.
    std::chrono::milliseconds stallTimeout{15000};
    /// The longest one upload may take in all: a server that takes a picture at a trickle would
    /// otherwise hold every later picture behind it.
    std::chrono::milliseconds uploadTimeout{120000};
    /// A folder listing longer than this many bytes is given up: a server that never ends its
    /// listing must not fill the memory. Ten thousand files take about a megabyte.
    std::int64_t listingLimit = std::int64_t{8} * 1024 * 1024;
};

} // namespace pelmo
