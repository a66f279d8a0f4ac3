#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <stdexcept>

namespace pelmo {

/// Raised when a zlib stream cannot be read back (bad header, corrupt data, truncated stream).
class ZlibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One complete zlib stream (RFC 1950) of `data`: window 15 bits, memory level 8, default
/// strategy, at the given compression level.
QByteArray zlibCompress(QByteArrayView data, int level);

/// Inflates one complete zlib stream. Throws ZlibError when the stream is corrupt or ends early.
QByteArray zlibInflate(QByteArrayView stream);

} // namespace pelmo
