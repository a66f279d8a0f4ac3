#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <zlib.h>

#include <stdexcept>

namespace pelmo {

/// Raised when a zlib stream cannot be read back (bad header, corrupt data, truncated stream).
class ZlibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Raised when a zlib stream would inflate to more than the caller accepts; nothing past the
/// limit has been kept in memory.
class ZlibLimitError : public ZlibError {
public:
    using ZlibError::ZlibError;
};

/// One complete zlib stream (RFC 1950) of `data`: window 15 bits, memory level 8, default
/// strategy, at the given compression level.
QByteArray zlibCompress(QByteArrayView data, int level);

/// Inflates one complete zlib stream of at most `limit` bytes. Throws ZlibLimitError when it holds
/// more, ZlibError when it is corrupt or ends early. Memory stays within about `limit` bytes.
QByteArray zlibInflate(QByteArrayView stream, qsizetype limit);

/// Inflates one zlib stream in steps, so that the caller can read a header before it decides how
/// much output it accepts. `stream` must outlive the inflater.
class ZlibInflater {
public:
    explicit ZlibInflater(QByteArrayView stream);
    ~ZlibInflater();
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    ZlibInflater(ZlibInflater&&) = delete; // zlib keeps a pointer to the stream state
    ZlibInflater& operator=(ZlibInflater&&) = delete;

    /// Inflates until at least `size` bytes are out in total or the stream has ended, and returns
    /// everything out so far (valid until the next call). Throws ZlibError for corrupt data or a
    /// stream that ends early.
    QByteArrayView inflateTo(qsizetype size);

    /// Inflates the rest and hands over the whole output. Throws ZlibLimitError when it would be
    /// more than `limit` bytes, ZlibError when the stream is corrupt or ends early.
    QByteArray finish(qsizetype limit);

private:
    qsizetype produced() const { return static_cast<qsizetype>(m_stream.total_out); }
    void inflateUntil(qsizetype target);

    z_stream m_stream{};
    QByteArray m_out;
    qsizetype m_inputSize = 0;
    bool m_ended = false;
};

} // namespace pelmo
