// Pictures from the wire and from files: the picture text codec and the BMP checks behind it.
// Layer 0 is the text as received; layer 1 the BMP file bytes themselves; layer 2 the same bytes
// in a zlib stream, so that the inflation limit taken from the header is reached. A picture
// that decodes is within the size limit and survives encoding and decoding.
#include "FuzzInput.h"
#include "annotation/BitmapCodec.h"
#include "common/PictureFile.h"
#include "common/ZlibStream.h"

namespace {

using namespace pelmo;

QImage decodeLayer(const fuzz::LayeredInput& input) {
    const QByteArrayView bytes(input.payload.data(), static_cast<qsizetype>(input.payload.size()));
    switch (input.layer) {
    case 0: return DecodeBitmap(QString::fromLatin1(bytes));
    case 1: return decodeBmpFile(bytes);
    default: return decodeBmpFile(inflateBmpFile(zlibCompress(bytes, 1)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QImage picture;
    try {
        picture = decodeLayer(fuzz::splitLayer(data, size, 3));
    } catch (const PictureError&) {
        return 0;
    } catch (const ZlibError&) {
        return 0;
    }
    if (picture.isNull() || picture.format() != QImage::Format_RGB32 || picture.width() > kMaxPictureSide ||
        picture.height() > kMaxPictureSide) {
        fuzz::broken("a decoded picture is a Format_RGB32 picture within the size limit");
    }
    if (DecodeBitmap(EncodeBitmap(picture)) != picture) {
        fuzz::broken("a decoded picture survives encoding and decoding");
    }
    return 0;
}
