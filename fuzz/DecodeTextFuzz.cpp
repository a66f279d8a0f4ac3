// The string codec on any text a string field may carry: lenient Base64, one zlib stream under
// the inflation limit, UTF-8. Layer 1 packs the payload first, so that the inflated bytes (not
// only the Base64 around them) are arbitrary.
#include "FuzzInput.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelmo;
    const auto input = fuzz::splitLayer(data, size, 2);
    QString packed;
    if (input.layer == 0) {
        packed = fuzz::utf8Text(input.payload);
        const QByteArray latin = packed.toLatin1();
        if (const auto flaw = base64FlawAt(latin); flaw && (*flaw < 0 || *flaw > latin.size())) {
            fuzz::broken("a Base64 flaw lies inside the text");
        }
    } else {
        packed = QString::fromLatin1(
            base64WithLineBreaks(zlibCompress(QByteArrayView(input.payload.data(), input.payload.size()), 1)));
    }
    QString text;
    try {
        text = DecodeText(packed);
    } catch (const ZlibError&) {
        return 0;
    }
    if (DecodeText(EncodeText(text)) != text) {
        fuzz::broken("a decoded text survives packing and unpacking");
    }
    return 0;
}
