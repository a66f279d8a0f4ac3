// A box's compact JSON as knowledge and chat content carry it: the member reader, the record
// built from it (message list and picture inside, placed by a locator), and the message list
// read from its packed form. Each refuses bad text with its documented error only.
#include "FuzzInput.h"
#include "annotation/TDrawInfo.h"
#include "common/JsonReader.h"
#include "common/ZlibStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelmo;
    const QString json = fuzz::utf8Text(fuzz::bytesOf(data, size));
    try {
        (void)readCompactJson(json);
    } catch (const DrawInfoError&) {
    }
    try {
        const TDrawInfo box(json, [](const QImage& fragment) -> std::optional<TRectF> {
            if (fragment.isNull()) {
                fuzz::broken("a record is only placed with a picture");
            }
            return TRectF{1, 2, 1 + static_cast<float>(fragment.width()), 2 + static_cast<float>(fragment.height())};
        });
        if (!box.FBitmap.isNull() && box.FBitmap.format() != QImage::Format_RGB32) {
            fuzz::broken("a decoded picture is Format_RGB32");
        }
    } catch (const DrawInfoError&) {
    }
    try {
        (void)TDrawInfo::getMsgList(fuzz::packText(json));
    } catch (const DrawInfoError&) {
    } catch (const JsonError&) {
    } catch (const ZlibError&) {
    }
    return 0;
}
