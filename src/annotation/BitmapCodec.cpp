#include "annotation/BitmapCodec.h"

#include "knowledge/PictureFile.h"
#include "protocol/TextCodec.h"
#include "protocol/ZlibStream.h"

namespace pelmo {

namespace {
constexpr int kPictureZlibLevel = 6;
}

QString EncodeBitmap(const QImage& bitmap) {
    return QString::fromLatin1(zlibCompress(encodeBmpFile(bitmap), kPictureZlibLevel).toBase64());
}

QImage DecodeBitmap(const QString& text) {
    return decodeBmpFile(zlibInflate(base64Lenient(text.toLatin1())));
}

void DecodeBitmap(const QString& text, QImage& bitmap) { bitmap = DecodeBitmap(text); }

} // namespace pelmo
