// A known question's content object as the knowledge display reads it: the first box for the
// badge, and every box of the question shown, each member a packed compact JSON box. The first
// byte picks whether the payload is the content object itself or one box to pack into one.
#include "FuzzInput.h"
#include "annotation/TDrawInfo.h"
#include "app/KnowledgeSearch.h"
#include "common/JsonReader.h"
#include "common/ZlibStream.h"

namespace {

using namespace pelmo;

std::optional<TRectF> placeAtOrigin(const QImage& fragment) {
    if (fragment.isNull()) {
        fuzz::broken("a box is only placed with a picture");
    }
    return TRectF{0, 0, static_cast<float>(fragment.width()), static_cast<float>(fragment.height())};
}

QString contentOf(const fuzz::LayeredInput& input) {
    const QString payload = fuzz::utf8Text(input.payload);
    if (input.layer == 0) {
        return payload;
    }
    return QStringLiteral("{\"1\":\"%1\"}").arg(fuzz::packText(payload));
}

// Runs `read`; true when it read, false when it refused the input with a documented error.
template <class Read>
bool reads(Read read) {
    try {
        read();
        return true;
    } catch (const JsonError&) {
    } catch (const ZlibError&) {
    } catch (const DrawInfoError&) {
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString content = contentOf(fuzz::splitLayer(data, size, 2));
    std::vector<std::unique_ptr<TDrawInfo>> all;
    std::unique_ptr<TDrawInfo> first;
    const bool allRead = reads([&] { all = readAllBoxes(content, placeAtOrigin); });
    const bool firstRead = reads([&] { first = readFirstBox(content, placeAtOrigin); });
    if (allRead && !firstRead) {
        fuzz::broken("content whose boxes all read has a first box that reads");
    }
    if (allRead && (first == nullptr) != all.empty()) {
        fuzz::broken("the first box is there exactly when the content has boxes");
    }
    if (allRead && first && !(first->FMyRect == all.front()->FMyRect)) {
        fuzz::broken("the first box reads as the first of all boxes");
    }
    return 0;
}
