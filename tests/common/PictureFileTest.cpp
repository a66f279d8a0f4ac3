/*
 * Tests inflateBmpFile, which decompresses a zlib stream only as far as the BMP headers inside it
 * allow. It throws PictureError for oversized dimensions, a missing BM header, cut-short headers
 * or data beyond the picture, and lets ZlibError through for a broken stream. bmpOf and
 * headersOnly build the inputs from encodeBmpFile output.
 */
#include "common/PictureFile.h"

#include "common/ZlibStream.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

QByteArray bmpOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    return encodeBmpFile(image);
}

// A BMP file whose headers ask for `width` x `height` pixels of 24 bits, with no pixels.
QByteArray headersOnly(std::int32_t width, std::int32_t height) {
    // The first 54 bytes are the 14-byte file header and the 40-byte info header. Width sits at
    // offset 18 and height at 22, and put32 writes them little-endian as the BMP format stores
    // them.
    QByteArray bmp = bmpOf(1, 1).left(54);
    const auto put32 = [&](int at, std::int32_t v) {
        for (int i = 0; i < 4; ++i) {
            bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    put32(18, width);
    put32(22, height);
    return bmp;
}

TEST(PictureFile, InflatesWhatTheHeadersDescribeAndALittleMore) {
    const QByteArray bmp = bmpOf(40, 30);
    EXPECT_EQ(inflateBmpFile(zlibCompress(bmp, 6)), bmp);
    // Up to kBmpTrailingAllowance zero bytes past the picture are still accepted and decoded at 40
    // x 30.
    const QByteArray padded = bmp + QByteArray(kBmpTrailingAllowance, '\0');
    EXPECT_EQ(decodeBmpFile(inflateBmpFile(zlibCompress(padded, 6))).size(), QSize(40, 30));
}

TEST(PictureFile, DataPastThePictureItsHeadersDescribeIsRefused) {
    // A few kilobytes of stream: a small picture followed by a hundred megabytes of zeros.
    const QByteArray bomb = zlibCompress(bmpOf(8, 8) + QByteArray(100 << 20, '\0'), 9);
    ASSERT_LT(bomb.size(), 200 * 1024);
    try {
        inflateBmpFile(bomb);
        FAIL() << "the bomb was inflated";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("8 x 8"), std::string::npos) << e.what();
    }
}

TEST(PictureFile, HeadersAreJudgedBeforeThePixelsAreInflated) {
    const struct {
        QByteArray head;
        const char* why;
    } cases[] = {
        {headersOnly(20000, 10), "dimensions 20000 x 10"},
        {headersOnly(10, -20000), "dimensions 10 x 20000"},
        {QByteArray("PK\x03\x04 not a picture at all"), "no BM header"},
    };
    for (const auto& c : cases) {
        // 16 MiB of zeros follow each head, so refusing them cheaply shows the headers were judged
        // before the pixels were inflated.
        const QByteArray stream = zlibCompress(c.head + QByteArray(16 << 20, '\0'), 9);
        try {
            inflateBmpFile(stream);
            ADD_FAILURE() << c.why;
        } catch (const PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(inflateBmpFile(zlibCompress(bmpOf(1, 1).left(20), 6)), PictureError); // headers cut short
    // Twelve bytes of stream end before the headers are complete; the error comes from zlib, not
    // from the picture check.
    EXPECT_THROW(inflateBmpFile(zlibCompress(bmpOf(4, 4), 6).left(12)), ZlibError);    // stream cut short
}

} // namespace
} // namespace pelmo
