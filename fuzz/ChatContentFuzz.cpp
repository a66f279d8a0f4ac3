// Chat content from an answer or a knowledge record: three packed layers (content object, box
// "1", its message list). The first byte picks the layer the payload stands for; the layers
// above it are packed around it as a real peer would, so each layer is reached directly.
#include "FuzzInput.h"
#include "annotation/CommaText.h"
#include "chat/ChatContent.h"

namespace {

using namespace pelmo;

QString packedBox(const QString& compactJson) {
    return QStringLiteral("{\"1\":\"") + fuzz::packText(compactJson) + QStringLiteral("\"}");
}

// A box holding `messages` (a comma text), without a picture: the list is read before the picture.
QString boxWithMessages(const QString& messages) {
    return QStringLiteral("{\"L\":0,\"T\":0,\"R\":4,\"B\":4,\"Ra\":2,\"Th\":1,\"Da\":0,\"C\":4294901760,\"Co\":0,"
                          "\"M\":\"") +
           fuzz::packText(messages) + QStringLiteral("\",\"BM\":\"\"}");
}

QString contentFor(const fuzz::LayeredInput& input) {
    const QString payload = fuzz::utf8Text(input.payload);
    switch (input.layer) {
    case 0: return payload;
    case 1: return fuzz::packText(payload);
    case 2: return fuzz::packText(packedBox(payload));
    default: return fuzz::packText(packedBox(boxWithMessages(payload)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString context = contentFor(fuzz::splitLayer(data, size, 4));
    QStringList lines;
    try {
        lines = ContextToChatLines(context);
    } catch (const ChatContentError&) {
        return 0;
    }
    for (const QString& line : lines) {
        const ChatLineParts parts = SplitChatLine(line);
        if (parts.author.size() + parts.time.size() + parts.text.size() > line.size()) {
            fuzz::broken("the parts of a chat line come from the line");
        }
    }
    try {
        if (GetLastMsg(context) != lines.last()) {
            fuzz::broken("the newest line is the last of all lines");
        }
    } catch (const ChatContentError&) {
        if (!lines.isEmpty()) {
            fuzz::broken("content with lines has a newest line");
        }
    }
    return 0;
}
