#include "common/ZlibStream.h"

#include <zlib.h>

#include <limits>
#include <memory>

namespace pelmo {
namespace {

constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr qsizetype kMinGrowth = qsizetype{64} * 1024;

Bytef* bytesOf(const char* p) { return reinterpret_cast<Bytef*>(const_cast<char*>(p)); }

void checkSize(qsizetype size) {
    // zlib counts in uInt; nothing the client handles comes near 4 GiB.
    if (size > static_cast<qsizetype>(std::numeric_limits<uInt>::max())) {
        throw ZlibError("data too large for one zlib call");
    }
}

struct DeflateEnd {
    void operator()(z_stream* s) const { deflateEnd(s); }
};
struct InflateEnd {
    void operator()(z_stream* s) const { inflateEnd(s); }
};

} // namespace

QByteArray zlibCompress(QByteArrayView data, int level) {
    checkSize(data.size());
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw ZlibError("deflateInit2 failed");
    }
    const std::unique_ptr<z_stream, DeflateEnd> guard(&stream);

    QByteArray out;
    out.resize(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))));
    checkSize(out.size());
    stream.next_in = bytesOf(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = bytesOf(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // deflateBound guarantees that one Z_FINISH call completes the stream.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        throw ZlibError("deflate did not complete");
    }
    out.resize(static_cast<qsizetype>(stream.total_out));
    return out;
}

QByteArray zlibInflate(QByteArrayView data) {
    checkSize(data.size());
    z_stream stream{};
    if (inflateInit2(&stream, kWindowBits) != Z_OK) {
        throw ZlibError("inflateInit2 failed");
    }
    const std::unique_ptr<z_stream, InflateEnd> guard(&stream);

    stream.next_in = bytesOf(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray out;
    for (;;) {
        const auto produced = static_cast<qsizetype>(stream.total_out);
        if (out.size() - produced < kMinGrowth) {
            out.resize(std::max(out.size() * 2, produced + std::max(kMinGrowth, data.size() * 4)));
            checkSize(out.size());
        }
        stream.next_out = bytesOf(out.data() + produced);
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            break;
        }
        if (rc == Z_OK && stream.avail_out == 0) {
            continue; // more output to come
        }
        if (rc == Z_OK || rc == Z_BUF_ERROR) {
            throw ZlibError("zlib stream ends early");
        }
        throw ZlibError(stream.msg != nullptr ? stream.msg : "corrupt zlib stream");
    }
    out.resize(static_cast<qsizetype>(stream.total_out));
    return out;
}

} // namespace pelmo
