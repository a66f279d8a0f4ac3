/*
 * Converts a picture to text and back: BMP file bytes, a zlib stream at level 6, then Base64;
 * decoding undoes each layer, reading Base64 leniently and inflating within the BMP limit.
 */
#include "annotation/BitmapCodec.h"

#include "common/PictureFile.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"

namespace pelmo {

namespace {
constexpr int kPictureZlibLevel = 6;
}

QString EncodeBitmap(const QImage& bitmap) {
    return QString::fromLatin1(zlibCompress(encodeBmpFile(bitmap), kPictureZlibLevel).toBase64());
}

QImage DecodeBitmap(const QString& text) { return decodeBmpFile(inflateBmpFile(base64Lenient(QStringView(text)))); }

QImage decodeBitmapBytes(QByteArrayView text) { return decodeBmpFile(inflateBmpFile(base64Lenient(text))); }

// Assigns only after decoding returns, so a throw leaves bitmap unchanged.
void DecodeBitmap(const QString& text, QImage& bitmap) { bitmap = DecodeBitmap(text); }

} // namespace pelmo
