/*
 * Checks that EncodeBitmap produces Base64 of a level-6 zlib stream holding a BMP file. Both
 * decode forms must restore the picture, even with stray characters in the text. Bad input must
 * throw and leave the target image untouched.
 */
#include "annotation/BitmapCodec.h"

#include "common/PictureFile.h"
#include "common/ZlibStream.h"

#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

// Each pixel's colour depends on its position, so a round trip that loses or shifts pixels fails
// the comparison.
QImage pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 256));
        }
    }
    return image;
}

TEST(BitmapCodec, EncodesBmpBytesAsZlibLevel6Base64) {
    const QImage image = pattern(17, 9);
    const QString text = EncodeBitmap(image);
    for (const QChar c : text) {
        ASSERT_TRUE(c.isLetterOrNumber() || c == u'+' || c == u'/' || c == u'=') << "not plain Base64";
    }
    const QByteArray stream = QByteArray::fromBase64(text.toLatin1());
    ASSERT_GE(stream.size(), 2);
    EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x78); // deflate, 32 KiB window
    EXPECT_EQ(static_cast<unsigned char>(stream[1]), 0x9C); // default level
    // The 1 MiB inflate cap is far above the size of the BMP of a 17 by 9 picture.
    const QByteArray bmp = zlibInflate(stream, 1 << 20);
    EXPECT_TRUE(bmp.startsWith("BM"));
}

TEST(BitmapCodec, BothDecodeFormsGiveThePictureBack) {
    const QImage image = pattern(31, 5);
    const QString text = EncodeBitmap(image);
    EXPECT_EQ(DecodeBitmap(text), image);
    QImage into(3, 3, QImage::Format_RGB32);
    DecodeBitmap("\"" + text.left(10) + "\r\n" + text.mid(10) + "\"", into); // stray characters are skipped
    EXPECT_EQ(into, image);
}

TEST(BitmapCodec, RejectsWhatIsNotAnUncompressedBmp) {
    const QByteArray bmp = encodeBmpFile(pattern(8, 8));
    const auto codec = [](const QByteArray& bytes) { return QString::fromLatin1(zlibCompress(bytes, 6).toBase64()); };
    QByteArray png;
    QByteArray oversized = bmp;
    oversized[18] = '\x00';
    oversized[19] = '\x00';
    oversized[20] = '\x01'; // width 65536
    QByteArray compressed = bmp;
    compressed[30] = '\x01'; // run-length coded
    // The bad inputs are bytes that are no BMP, a BMP one byte short, only its first 30 bytes, an
    // oversized width, and a run-length coded BMP.
    const QByteArray bad[] = {"not a picture", bmp.left(bmp.size() - 1), bmp.left(30), oversized, compressed};
    for (const QByteArray& bytes : bad) {
        QImage kept = pattern(2, 2);
        EXPECT_THROW(DecodeBitmap(codec(bytes), kept), PictureError);
        // A failed decode leaves the target image exactly as it was.
        EXPECT_EQ(kept, pattern(2, 2));
    }
    EXPECT_THROW(DecodeBitmap(QStringLiteral("AAAA")), ZlibError);
    // A picture followed by a hundred megabytes of zeros: a small text that would take the memory.
    EXPECT_THROW(DecodeBitmap(codec(bmp + QByteArray(100 << 20, '\0'))), PictureError);
}

} // namespace
} // namespace pelmo::test
