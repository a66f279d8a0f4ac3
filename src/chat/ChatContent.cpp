#include "chat/ChatContent.h"

#include "annotation/TDrawInfo.h"
#include "common/JsonReader.h"
#include "common/TextCodec.h"

namespace pelmo {

ChatLineParts SplitChatLine(const QString& line) {
    ChatLineParts parts;
    const qsizetype p = line.indexOf(u'>');
    if (p < 0) {
        parts.author = line.mid(1);
        return parts;
    }
    parts.author = line.mid(1, p - 1);
    const qsizetype q = line.indexOf(u'>', p + 1);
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
    const QByteArray content = DecodeText(AContext).toUtf8();
    const auto members = readJsonObject(std::string_view(content.constData(), static_cast<size_t>(content.size())));
    const JsonMember* firstBox = findMember(members, "1");
    if (firstBox == nullptr) {
        throw ChatContentError("chat content has no box \"1\"");
    }
    // The member's JSON text is the box's text-encoded compact JSON; the Base64 reader skips the quotes.
    return TDrawInfo::getMsgList(QString::fromStdString(jsonTextOf(*firstBox)));
}

QString GetLastMsg(const QString& AContext) {
    const QStringList lines = ContextToChatLines(AContext);
    if (lines.isEmpty()) {
        throw ChatContentError("box \"1\" holds no chat line");
    }
    return lines.last();
}

} // namespace pelmo
