// The string codec on any text a string field may carry: lenient Base64, one zlib stream under
// the inflation limit, UTF-8. Layer 1 packs the payload first, so that the inflated bytes (not
// only the Base64 around them) are arbitrary. The table-driven Base64 reader must give the bytes
// Qt's lenient reader gives, and the byte layers what the text layers give.
#include "FuzzInput.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelmo;
    const auto input = fuzz::splitLayer(data, size, 2);
    QString packed;
    if (input.layer == 0) {
        const QByteArrayView raw(input.payload.data(), static_cast<qsizetype>(input.payload.size()));
        if (base64Lenient(raw) != QByteArray::fromBase64(raw.toByteArray())) {
            fuzz::broken("the lenient Base64 reader agrees with Qt's on bytes");
        }
        packed = fuzz::utf8Text(input.payload);
        if (base64Lenient(QStringView(packed)) != QByteArray::fromBase64(packed.toLatin1())) {
            fuzz::broken("the lenient Base64 reader agrees with Qt's on text");
        }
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
        bool refused = false;
        try {
            (void)decodeTextBytes(QStringView(packed));
        } catch (const ZlibError&) {
            refused = true;
        }
        if (!refused) {
            fuzz::broken("the byte layers refuse what the text layers refuse");
        }
        return 0;
    }
    if (wellFormedUtf8(decodeTextBytes(QStringView(packed))) != text.toUtf8()) {
        fuzz::broken("the byte layers give the text's UTF-8");
    }
    if (DecodeText(EncodeText(text)) != text) {
        fuzz::broken("a decoded text survives packing and unpacking");
    }
    return 0;
}
