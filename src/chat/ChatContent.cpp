/*
 * Reads and writes chat content: a text-encoded JSON object whose member "1" holds a box, whose
 * message list gives the chat lines. ContextToChatLines decodes the outer text, reads the object,
 * finds "1" and hands that member's JSON text to TDrawInfo::getMsgList, and GetLastMsg takes the
 * last of those lines. Each decode, JSON, zlib or box-layer failure is rethrown as
 * ChatContentError naming the stage that failed. MakeChatContent builds the outer wrapper around a
 * box, and SplitChatLine cuts one line into author, time and text.
 */
#include "chat/ChatContent.h"

#include "annotation/TDrawInfo.h"
#include "common/DecodeLayer.h"
#include "common/JsonReader.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"

#include <string>

namespace pelmo {
namespace {

QString decodeContent(const QString& AContext) {
    QString object;
    try {
        object = DecodeText(AContext);
    } catch (const ZlibError& e) {
        throw ChatContentError(std::string("chat content is not text-encoded: ") + e.what());
    }
    // An empty decoded object is refused here, so the JSON reader never sees empty input.
    if (object.isEmpty()) {
        throw ChatContentError("chat content is empty");
    }
    return object;
}

std::vector<JsonMember> readContentObject(const QString& object) {
    const QByteArray utf8 = object.toUtf8();
    try {
        return readJsonObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    } catch (const JsonError& e) {
        throw ChatContentError(std::string("chat content is not a JSON object: ") + e.what());
    }
}

QStringList linesOfBox(const QString& boxText) {
    try {
        return TDrawInfo::getMsgList(boxText);
    } catch (const DrawInfoError& e) {
        // Names the layer that refused it: a missing "M" is the member layer.
        throw ChatContentError(std::string("box \"1\" does not read at its ") + decodeLayerName(e.layer()) + " layer" +
                               (e.key().empty() ? std::string() : " (\"" + e.key() + "\")") + ": " + e.what());
    } catch (const JsonError& e) {
        throw ChatContentError(std::string("box \"1\" is not a JSON object: ") + e.what());
    } catch (const ZlibError& e) {
        throw ChatContentError(std::string("box \"1\" is not text-encoded: ") + e.what());
    }
}

} // namespace

ChatLineParts SplitChatLine(const QString& line) {
    ChatLineParts parts;
    // The first character is always dropped from the author. For "#Kim>10:05>hello": p = 4 gives
    // author "Kim", q = 10 gives time "10:05" and text "hello"; any further '>' stays in the text.
    const qsizetype p = line.indexOf(u'>');
    if (p < 0) {
        parts.author = line.mid(1);
        return parts;
    }
    parts.author = line.mid(1, p - 1);
    const qsizetype q = line.indexOf(u'>', p + 1);
    // With only one '>', the rest is the time and the text stays empty.
    if (q < 0) {
        parts.time = line.mid(p + 1);
        return parts;
    }
    parts.time = line.mid(p + 1, q - p - 1);
    parts.text = line.mid(q + 1);
    return parts;
}

QString MakeChatContent(TDrawInfo& box) {
    // No JSON escaping: the member value is Base64 text with raw CR LF, which needs none.
    return EncodeText(QStringLiteral("{\"1\":\"") + box.toJsonString() + QStringLiteral("\"}"));
}

QStringList ContextToChatLines(const QString& AContext) {
    const auto members = readContentObject(decodeContent(AContext));
    const JsonMember* firstBox = findMember(members, "1");
    if (firstBox == nullptr) {
        throw ChatContentError("chat content has no box \"1\"");
    }
    // The member's JSON text is the box's text-encoded compact JSON; the Base64 reader skips the quotes.
    return linesOfBox(QString::fromStdString(jsonTextOf(*firstBox)));
}

QString GetLastMsg(const QString& AContext) {
    const QStringList lines = ContextToChatLines(AContext);
    // An empty list throws instead of giving an empty string.
    if (lines.isEmpty()) {
        throw ChatContentError("box \"1\" holds no chat line");
    }
    return lines.last();
}

} // namespace pelmo
