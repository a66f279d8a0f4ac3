/*
 * Edits and checks chat content: a text-encoded object mapping box numbers to text-encoded box
 * objects, where a box's "M" member holds the text-encoded comma text of its chat lines. An edit
 * decodes each level, reads it with readJsonObject, replaces one member and rebuilds the object
 * text in the same member order with ", " separators, then encodes back up level by level.
 * mergeConversation uses this to put back lines a newer snapshot lacks. Missing boxes or members
 * throw ChatContentError.
 */
#include "ChatContentEdit.h"

#include "annotation/CommaText.h"
#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "common/JsonReader.h"
#include "common/TextCodec.h"
#include "protocol/ChatTimeStamp.h"

#include <QImage>
#include <QLocale>

#include <exception>
#include <optional>
#include <string>

namespace pelmo::devserver {
namespace {

std::vector<JsonMember> readObject(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return readJsonObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// The product's writers put no escapes in these objects: values are numbers or Base64 with raw
// CR LF. Only a quote or a backslash, which they never write, needs one to stay well-formed.
QString quoted(const std::string& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : QString::fromStdString(text)) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
        }
        out += c;
    }
    return out + u'"';
}

// Objects and arrays throw because the rebuilt text has no form for them.
QString valueText(const JsonMember& member) {
    switch (member.kind) {
    case JsonKind::String: return quoted(member.value);
    case JsonKind::Number: return QString::fromStdString(member.value);
    case JsonKind::True: return QStringLiteral("true");
    case JsonKind::False: return QStringLiteral("false");
    case JsonKind::Null: return QStringLiteral("null");
    case JsonKind::Object:
    case JsonKind::Array: break;
    }
    throw ChatContentError("member \"" + member.key + "\" holds an object or array");
}

// Members joined the way the product's templates join them: a comma and one space, nothing else.
QString objectText(const std::vector<JsonMember>& members, const std::string& replacedKey, const QString& newValue) {
    QString out = QStringLiteral("{");
    bool replaced = false;
    for (const JsonMember& member : members) {
        // A size above 1 means something already follows the opening brace, so a separator is
        // needed.
        if (out.size() > 1) {
            out += QStringLiteral(", ");
        }
        out += quoted(member.key) + u':';
        if (member.key == replacedKey && !replaced) {
            out += newValue;
            replaced = true; // the reader takes the first of duplicate keys; later ones stay as they were
        } else {
            out += valueText(member);
        }
    }
    return out + u'}';
}

} // namespace

QString appendChatLine(const QString& context, const QString& line) {
    return appendChatLines(context, QStringList{line});
}

// For example, a box "1" whose "M" holds lines A and B, given the added line C, comes back holding
// A, B and C. Every other member and box keeps its order and value.
QString appendChatLines(const QString& context, const QStringList& added) {
    const std::vector<JsonMember> boxes = readObject(DecodeText(context));
    const JsonMember* firstBox = findMember(boxes, "1");
    if (firstBox == nullptr || firstBox->kind != JsonKind::String) {
        throw ChatContentError("chat content has no box \"1\"");
    }
    const std::vector<JsonMember> box = readObject(DecodeText(QString::fromStdString(firstBox->value)));
    const JsonMember* lines = findMember(box, "M");
    if (lines == nullptr || lines->kind != JsonKind::String) {
        throw ChatContentError("box \"1\" has no chat lines \"M\"");
    }
    QStringList all = readCommaText(DecodeText(QString::fromStdString(lines->value)));
    all.append(added);
    // Each level is re-quoted after encoding because its encoded text becomes a string value one
    // level up.
    const QString newBox = objectText(box, "M", quoted(EncodeText(commaTextOf(all)).toStdString()));
    return EncodeText(objectText(boxes, "1", quoted(EncodeText(newBox).toStdString())));
}

// Example: stored A, B, C and incoming A, X, B share the prefix A. B is then found among the
// unmatched X, B and removed, but C is not, so C is appended to incoming. Unreadable stored
// content returns incoming unchanged, while unreadable incoming content throws.
QString mergeConversation(const QString& stored, const QString& incoming) {
    const QStringList snapshot = ContextToChatLines(incoming);
    QStringList before;
    try {
        before = ContextToChatLines(stored);
    } catch (const std::exception&) {
        return incoming;
    }
    qsizetype shared = 0;
    while (shared < snapshot.size() && shared < before.size() && snapshot[shared] == before[shared]) {
        ++shared;
    }
    // Lines are matched by count, not by kind: two equal answers in the same minute are two lines.
    QStringList unmatched = snapshot.mid(shared);
    QStringList missing;
    for (qsizetype i = shared; i < before.size(); ++i) {
        if (!unmatched.removeOne(before[i])) {
            missing.append(before[i]);
        }
    }
    return missing.isEmpty() ? incoming : appendChatLines(incoming, missing);
}

// The line is the "a" kind prefix, the author, the time stamp in Korean form and the text.
QString answerLine(const QString& author, const QString& text, const QDateTime& when) {
    return QStringLiteral("a") + author + ChatTimeStamp(when.time(), QLocale(QLocale::Korean, QLocale::SouthKorea)) +
           text;
}

void checkQuestionContent(const QString& context) {
    const std::vector<JsonMember> boxes = readObject(DecodeText(context));
    if (boxes.empty()) {
        throw ChatContentError("chat content holds no box");
    }
    // The locator never finds a rectangle, since there is no capture to search.
    const FragmentLocator nowhere = [](const QImage&) { return std::optional<TRectF>(); };
    for (const JsonMember& box : boxes) {
        if (box.kind != JsonKind::String) {
            throw ChatContentError("box \"" + box.key + "\" is not a string");
        }
        // The reader also decodes the picture; there is no capture to place it on.
        const TDrawInfo record(DecodeText(QString::fromStdString(box.value)), nowhere);
    }
}

// A single box goes through MakeChatContent. Otherwise the boxes are keyed "1", "2" and so on in
// order, and an empty vector gives the encoded "{}".
QString contentOfBoxes(std::vector<TDrawInfo>& boxes) {
    if (boxes.size() == 1) {
        return MakeChatContent(boxes.front());
    }
    QString object = QStringLiteral("{");
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i > 0) {
            object += QStringLiteral(", ");
        }
        object += QStringLiteral("\"%1\":\"").arg(i + 1) + boxes[i].toJsonString() + u'"';
    }
    return EncodeText(object + u'}');
}

} // namespace pelmo::devserver
