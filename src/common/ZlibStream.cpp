/*
 * Wraps zlib for compressing a whole buffer and for inflating under a size bound. zlibCompress
 * reserves deflateBound's worst case and finishes in one deflate call. ZlibInflater keeps the
 * input it was given, grows its output only up to each target, and counts output by zlib's
 * total_out. That lets inflateTo read a prefix and finish carry the same stream on under a limit;
 * zlibInflate is just an inflater run straight to finish.
 */
#include "common/ZlibStream.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

namespace pelmo {
namespace {

constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
// Smallest step the output buffer grows by once it is full, so that small streams are not resized
// over and over.
constexpr qsizetype kMinGrowth = qsizetype{64} * 1024;

Bytef* bytesOf(const char* p) { return reinterpret_cast<Bytef*>(const_cast<char*>(p)); }

void checkSize(qsizetype size) {
    // zlib counts in uInt; nothing the client handles comes near 4 GiB.
    if (size > static_cast<qsizetype>(std::numeric_limits<uInt>::max())) {
        throw ZlibError("data too large for one zlib call");
    }
}

// Whole mebibytes read as "64 MiB"; any other count, such as 1048577, reads as "1048577 bytes".
std::string describeSize(qsizetype bytes) {
    constexpr qsizetype kMiB = qsizetype{1} << 20;
    return bytes >= kMiB && bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                                              : std::to_string(bytes) + " bytes";
}

// Deleter for the guard in zlibCompress, so every throw after deflateInit2 has succeeded still
// frees zlib's deflate state.
struct DeflateEnd {
    void operator()(z_stream* s) const { deflateEnd(s); }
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
    // total_out is the stream's real length; the deflateBound size only reserved room for the
    // worst case.
    out.resize(static_cast<qsizetype>(stream.total_out));
    return out;
}

QByteArray zlibInflate(QByteArrayView stream, qsizetype limit) { return ZlibInflater(stream).finish(limit); }

ZlibInflater::ZlibInflater(QByteArrayView stream) : m_inputSize(stream.size()) {
    checkSize(stream.size());
    if (inflateInit2(&m_stream, kWindowBits) != Z_OK) {
        throw ZlibError("inflateInit2 failed");
    }
    m_stream.next_in = bytesOf(stream.data());
    m_stream.avail_in = static_cast<uInt>(stream.size());
}

ZlibInflater::~ZlibInflater() { inflateEnd(&m_stream); }

void ZlibInflater::inflateUntil(qsizetype target) {
    while (!m_ended && produced() < target) {
        const qsizetype done = produced();
        // The buffer grows only once every byte of it holds output.
        if (m_out.size() == done) {
            // Grow geometrically, guessing from the input at first, but never past the target.
            const qsizetype wanted = std::max({done * 2, done + kMinGrowth, m_inputSize * 4});
            m_out.resize(std::min(wanted, target));
            checkSize(m_out.size());
        }
        m_stream.next_out = bytesOf(m_out.data() + done);
        m_stream.avail_out = static_cast<uInt>(m_out.size() - done);
        // zlib writes at most avail_out bytes, the room left in the buffer; the loop then checks
        // the target again.
        const int rc = inflate(&m_stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            m_ended = true;
        } else if (rc == Z_BUF_ERROR) {
            throw ZlibError("zlib stream ends early"); // no input left, output room to spare
        } else if (rc != Z_OK) {
            throw ZlibError(m_stream.msg != nullptr ? m_stream.msg : "corrupt zlib stream");
        }
    }
}

QByteArrayView ZlibInflater::inflateTo(qsizetype size) {
    inflateUntil(size);
    return {m_out.constData(), produced()};
}

QByteArray ZlibInflater::finish(qsizetype limit) {
    // One byte of room past the limit tells a stream that ends there from one that goes on.
    inflateUntil(limit + 1);
    if (produced() > limit) {
        throw ZlibLimitError("inflated data larger than its limit of " + describeSize(limit));
    }
    // Drops the spare room past the last byte produced.
    m_out.resize(produced());
    return std::move(m_out);
}

} // namespace pelmo
