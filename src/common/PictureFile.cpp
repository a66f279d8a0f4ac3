/*
 * Checks picture files held as bytes and decodes them, mainly BMP. readBmpLayout turns a BMP's
 * headers into a BmpLayout that says where the headers and the pixel rows end. inflateBmpFile uses
 * that layout to bound how far a zlib stream may inflate, and decodeBmpFile uses it to make sure
 * the bytes hold what the headers promise before Qt decodes them. decodePictureFile takes PNG by
 * its signature and BMP otherwise, returning RGB32; encodeBmpFile writes BMP through a QBuffer.
 */
#include "common/PictureFile.h"

#include "common/ZlibStream.h"

#include <QBuffer>

#include <algorithm>
#include <cstdint>
#include <string>

namespace pelmo {
namespace {

// Little-endian read of four bytes; the caller must make sure at + 3 lies inside `b`.
std::uint32_t le32(QByteArrayView b, qsizetype at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(QByteArrayView b, qsizetype at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

[[noreturn]] void fail(const std::string& why) { throw PictureError("BMP file rejected: " + why); }

constexpr qsizetype kFileHeaderSize = 14;
// A 12-byte core header holds 16-bit dimensions and 3-byte palette entries; the other accepted
// sizes run from 40 to 124 bytes.
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

constexpr qsizetype kLargestInfoHeaderSize = 124;

// What a BMP file's headers say about the file: where its parts end.
struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t headersEnd = 0; ///< file header, info header and colour table
    std::int64_t pixelsEnd = 0;  ///< pixel data offset plus the rows the dimensions need
    std::int64_t fileSize() const { return std::max(headersEnd, pixelsEnd); }
};

// Reads the file header and the info header; needs only the first 14 + info header size bytes.
BmpLayout readBmpLayout(QByteArrayView bytes) {
    // Four bytes past the file header are needed so that the info header's size can be read.
    if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') {
        fail("no BM header");
    }
    const std::uint32_t dataOffset = le32(bytes, 10);
    const std::uint32_t infoSize = le32(bytes, kFileHeaderSize);
    if (infoSize != kCoreHeaderSize && (infoSize < 40 || infoSize > kLargestInfoHeaderSize)) {
        fail("unknown info header size " + std::to_string(infoSize));
    }
    if (bytes.size() < kFileHeaderSize + static_cast<qsizetype>(infoSize)) {
        fail("truncated info header");
    }
    const qsizetype info = kFileHeaderSize;
    BmpLayout layout;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t paletteEntries = 0;
    std::uint32_t paletteEntrySize = 4;
    if (infoSize == kCoreHeaderSize) {
        layout.width = le16(bytes, info + 4);
        layout.height = le16(bytes, info + 6);
        bitsPerPixel = le16(bytes, info + 10);
        paletteEntrySize = 3;
    } else {
        // The dimensions are read as signed 32-bit values, so a negative height marks top-down
        // rows; negating in 64 bits cannot overflow.
        layout.width = static_cast<std::int32_t>(le32(bytes, info + 4));
        layout.height = static_cast<std::int32_t>(le32(bytes, info + 8));
        bitsPerPixel = le16(bytes, info + 14);
        compression = le32(bytes, info + 16);
        paletteEntries = le32(bytes, info + 32);
    }
    if (layout.height < 0) {
        layout.height = -layout.height; // top-down rows
    }
    if (layout.width <= 0 || layout.height <= 0 || layout.width > kMaxPictureSide || layout.height > kMaxPictureSide) {
        fail("dimensions " + std::to_string(layout.width) + " x " + std::to_string(layout.height));
    }
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: fail("bits per pixel " + std::to_string(bitsPerPixel));
    }
    // Only uncompressed pixels are accepted, plus bitfields at 16 or 32 bits per pixel.
    if (compression != kBiRgb && !(compression == kBiBitfields && (bitsPerPixel == 16 || bitsPerPixel == 32))) {
        fail("compressed pixels (method " + std::to_string(compression) + ")");
    }
    if (bitsPerPixel <= 8) {
        const std::uint32_t full = 1U << bitsPerPixel;
        // A count of zero or above 2^bits means a full table: 8 bits with 0 entries gives 256
        // entries of 4 bytes each, 1024 bytes.
        if (paletteEntries == 0 || paletteEntries > full) {
            paletteEntries = full;
        }
    } else {
        paletteEntries = 0;
    }
    if (dataOffset < kFileHeaderSize + infoSize) {
        fail("bad pixel data offset or truncated colour table");
    }
    layout.headersEnd = kFileHeaderSize + static_cast<std::int64_t>(infoSize) +
                        static_cast<std::int64_t>(paletteEntries) * paletteEntrySize;
    // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes. With
    // sides bounded by kMaxPictureSide, the 64-bit products cannot overflow.
    const std::int64_t stride = (layout.width * bitsPerPixel + 31) / 32 * 4;
    layout.pixelsEnd = static_cast<std::int64_t>(dataOffset) + stride * layout.height;
    return layout;
}

void checkBmp(QByteArrayView bytes) {
    const BmpLayout layout = readBmpLayout(bytes);
    // Both ends are checked before Qt sees the bytes, so a short file is refused with a reason
    // rather than half decoded.
    if (static_cast<std::int64_t>(bytes.size()) < layout.headersEnd) {
        fail("bad pixel data offset or truncated colour table");
    }
    if (static_cast<std::int64_t>(bytes.size()) < layout.pixelsEnd) {
        fail("file holds fewer bytes than its rows need");
    }
}

QImage loadChecked(QByteArrayView bytes, const char* format) {
    QImage image;
    // A load that fails or yields a null image throws; success is converted to RGB32.
    if (!image.loadFromData(bytes, format) || image.isNull()) {
        throw PictureError(std::string("picture data cannot be decoded as ") + format);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

QByteArray inflateBmpFile(QByteArrayView zlibStream) {
    ZlibInflater inflater(zlibStream);
    // The first 14 + 124 bytes are enough for readBmpLayout. The rest may inflate to the file size
    // the headers give plus kBmpTrailingAllowance, and running past that becomes a PictureError
    // naming the dimensions.
    const BmpLayout layout = readBmpLayout(inflater.inflateTo(kFileHeaderSize + kLargestInfoHeaderSize));
    const std::int64_t limit = layout.fileSize() + kBmpTrailingAllowance;
    try {
        return inflater.finish(static_cast<qsizetype>(limit));
    } catch (const ZlibLimitError&) {
        fail("data goes on past the " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
             " picture its header describes (limit " + std::to_string(limit) + " bytes)");
    }
}

QImage decodeBmpFile(QByteArrayView bytes) {
    checkBmp(bytes);
    return loadChecked(bytes, "BMP");
}

QImage decodePictureFile(QByteArrayView bytes) {
    static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
    // Eight bytes are compared because the array also holds its terminating zero. A PNG's size is
    // checked only after decoding.
    if (bytes.startsWith(QByteArrayView(kPngSignature, 8))) {
        QImage image = loadChecked(bytes, "PNG");
        if (image.width() > kMaxPictureSide || image.height() > kMaxPictureSide) {
            throw PictureError("PNG picture too large");
        }
        return image;
    }
    return decodeBmpFile(bytes);
}

QByteArray encodeBmpFile(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A null image throws before any writing is attempted.
    if (image.isNull() || !image.save(&buffer, "BMP")) {
        throw PictureError("picture cannot be written as BMP");
    }
    return bytes;
}

} // namespace pelmo
