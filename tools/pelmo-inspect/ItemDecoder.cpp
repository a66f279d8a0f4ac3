/*
 * Decodes one RawItem into an Inspection by peeling its layers. Wire JSON becomes a TQuestion, and
 * its context is read, according to the request, as chat content, a picture or plain text. A
 * text-encoded value is read as whatever its decoded text holds. Peeler fills the Inspection and
 * turns each exception from the codecs into a Problem, with the layer and a place built up on the
 * way down ("context > box 1"). A failure therefore ends only that branch, and sibling boxes are
 * still read. decodeItem checks the logged length, chooses the path by source, and catches the
 * remaining exceptions so one item cannot end the run.
 */
#include "ItemDecoder.h"

#include "Names.h"
#include "annotation/BitmapCodec.h"
#include "annotation/CommaText.h"
#include "chat/ChatContent.h"
#include "common/JsonReader.h"
#include "common/PictureFile.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <algorithm>
#include <exception>
#include <new>

namespace pelmo::inspect {
namespace {

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Opens the message of a problem. For example, a JSON failure with detail X reads "not JSON (X)".
QString layerPhrase(DecodeLayer layer) {
    switch (layer) {
    case DecodeLayer::Base64: return QStringLiteral("not Base64");
    case DecodeLayer::Zlib: return QStringLiteral("not zlib");
    case DecodeLayer::Json: return QStringLiteral("not JSON");
    case DecodeLayer::Member: return QStringLiteral("missing member");
    case DecodeLayer::Value: return QStringLiteral("not a number");
    case DecodeLayer::Picture: return QStringLiteral("not a picture");
    }
    return {};
}

// A character as it can be shown in a message, whatever it is.
QString shownChar(QChar c) {
    // Visible ASCII other than space is shown in quotes. Anything else is shown as its code point,
    // for example a tab as "U+0009".
    if (c.unicode() >= 0x21 && c.unicode() < 0x7F) {
        return QStringLiteral("'%1'").arg(c);
    }
    return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QChar(u'0')).toUpper();
}

// Builds the problems of one item; `where` names the place being read ("context > box 1").
class Peeler {
public:
    explicit Peeler(Inspection& out) : m_out(out) {}

    void problem(DecodeLayer layer, const QString& where, const QString& detail) {
        m_out.problems.push_back(Problem{QString::fromLatin1(decodeLayerName(layer)), where,
                                         layerPhrase(layer) + QStringLiteral(" (") + detail + u')'});
    }

    void problem(const DrawInfoError& e, const QString& where) {
        // When the error names the member it failed on, that key is added to the place, as in
        // "context > box 1 > M".
        const QString at = e.key().empty() ? where : where + QStringLiteral(" > ") + fromUtf8(e.key());
        problem(e.layer(), at, fromUtf8(e.what()));
    }

    /// DecodeText, with a failure put down to the Base64 text or to the zlib stream inside it.
    std::optional<QString> decodeText(const QString& text, const QString& where) {
        // Only zlib errors are turned into problems here. Any other exception reaches the handlers
        // in decodeItem.
        try {
            return DecodeText(text);
        } catch (const ZlibError& e) {
            blameBase64OrZlib(text, where, fromUtf8(e.what()));
            return std::nullopt;
        }
    }

    std::optional<QImage> decodePicture(const QString& text, const QString& where) {
        try {
            return DecodeBitmap(text);
        } catch (const ZlibError& e) {
            blameBase64OrZlib(text, where, fromUtf8(e.what()));
        } catch (const PictureError& e) {
            problem(DecodeLayer::Picture, where, fromUtf8(e.what()));
        }
        return std::nullopt;
    }

    std::optional<std::vector<JsonMember>> readObject(std::string_view utf8, const QString& where) {
        try {
            return readJsonObject(utf8);
        } catch (const JsonError& e) {
            problem(DecodeLayer::Json, where, fromUtf8(e.what()));
            return std::nullopt;
        }
    }

    std::optional<std::vector<JsonMember>> readObject(const QString& text, const QString& where) {
        const QByteArray utf8 = text.toUtf8();
        return readObject(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), where);
    }

    /// Chat content: text-encoded object whose members are text-encoded boxes.
    void chatContent(const QString& context, const QString& where) {
        // Chat requests are expected to carry content, so an empty context is reported.
        if (context.isEmpty()) {
            problem(DecodeLayer::Member, where, QStringLiteral("empty: no chat content"));
            return;
        }
        if (const auto object = decodeText(context, where)) {
            contentObject(*object, where);
        }
    }

    void contentObject(const QString& object, const QString& where) {
        const auto members = readObject(object, where);
        if (!members) {
            return;
        }
        m_out.kind = ContentKind::ChatContent;
        // A missing box "1" is reported, but every member present is still read.
        if (findMember(*members, "1") == nullptr) {
            problem(DecodeLayer::Member, where, QStringLiteral("no box \"1\", which the chat reads"));
        }
        // Boxes are numbered by their order in the object, from 1, whatever their keys are.
        int number = 0;
        for (const JsonMember& member : *members) {
            BoxView view;
            view.number = ++number;
            view.member = fromUtf8(member.key);
            const QString at = where + QStringLiteral(" > ") + boxLabel(view.number, view.member);
            // The member's JSON text, as the client's readers hand it to the text decoder.
            if (const auto json = decodeText(fromUtf8(jsonTextOf(member)), at)) {
                box(*json, at, view);
            }
            // Each member is added even when its text did not decode, so the report lists every
            // member.
            m_out.boxes.push_back(std::move(view));
        }
    }

    void box(const QString& compactJson, const QString& where, BoxView& view) {
        try {
            // The compact JSON is read before TDrawInfo. If the later step throws, the rectangle
            // and style are still shown.
            view.stored = readCompactJson(compactJson);
            const TDrawInfo info(compactJson, FragmentLocator{});
            for (const QString& line : info.FMsgList) {
                view.lines.push_back(chatLine(line));
            }
            // A BM of two quote characters (empty JSON text) means the box has no picture.
            // Otherwise FBitmap is taken.
            if (view.stored->BM != QStringLiteral("\"\"")) {
                view.picture = info.FBitmap;
            }
        } catch (const DrawInfoError& e) {
            problem(e, where);
        }
    }

    /// A picture request: the client sends the picture's name as JSON text, the server the picture.
    void bitmapContext(const QString& context, const QString& where) {
        if (context.isEmpty()) {
            return;
        }
        // A context starting with a quote is the client's request naming a picture. Anything else
        // is decoded as the picture itself.
        if (context.startsWith(u'"')) {
            m_out.kind = ContentKind::PictureName;
            m_out.text = context;
            return;
        }
        if (auto picture = decodePicture(context, where)) {
            m_out.kind = ContentKind::Picture;
            m_out.picture = std::move(*picture);
        }
    }

    /// A value found on its own: whatever its decoded text holds.
    void value(const QString& text, const QString& where) {
        const auto decoded = decodeText(text, where);
        if (!decoded) {
            return;
        }
        // The trimmed text decides the kind. The comma reader and Text are given the untrimmed
        // text.
        const QString trimmed = decoded->trimmed();
        if (trimmed.startsWith(u'{')) {
            const auto members = readObject(trimmed, where);
            if (!members) {
                return;
            }
            // A value with both "L" and "BM" is read as one box. Any other object is read as chat
            // content, which reports a missing box "1".
            if (findMember(*members, "L") != nullptr && findMember(*members, "BM") != nullptr) {
                m_out.kind = ContentKind::Box;
                BoxView view;
                view.number = 1;
                box(trimmed, where, view);
                m_out.boxes.push_back(std::move(view));
            } else {
                contentObject(trimmed, where);
            }
        } else if (looksLikeBitmapText(trimmed)) {
            if (auto picture = decodePicture(trimmed, where)) {
                m_out.kind = ContentKind::Picture;
                m_out.picture = std::move(*picture);
            }
        } else {
            const QStringList items = readCommaText(*decoded);
            // Counts as chat lines only when there is at least one item and every item holds two
            // or more '>'. Otherwise the decoded text is kept as Text.
            const bool chat = !items.isEmpty() && std::all_of(items.begin(), items.end(), [](const QString& item) {
                return item.count(u'>') >= 2;
            });
            if (chat) {
                m_out.kind = ContentKind::ChatLines;
                for (const QString& item : items) {
                    m_out.lines.push_back(chatLine(item));
                }
            } else {
                m_out.kind = ContentKind::Text;
                m_out.text = *decoded;
            }
        }
    }

private:
    void blameBase64OrZlib(const QString& text, const QString& where, const QString& zlibDetail) {
        // A Latin-1 copy of QString text has the same length, so offsets found in it map back onto
        // text.
        QByteArray latin = text.toLatin1();
        // A JSON text of a string member: the quotes are the reader's, not the value's.
        if (latin.size() >= 2 && latin.startsWith('"') && latin.endsWith('"')) {
            latin = latin.mid(1, latin.size() - 2);
        }
        const std::optional<qsizetype> flaw = base64FlawAt(latin);
        if (!flaw) {
            problem(DecodeLayer::Zlib, where, zlibDetail);
        } else if (*flaw >= latin.size()) {
            problem(DecodeLayer::Base64, where,
                    QStringLiteral("%1 characters end inside a group of four").arg(latin.size()));
        } else {
            // If the quotes were stripped, the offset shifts by one to point into the original
            // text. For example, in "\"AB!C\"" the flaw at 2 in AB!C becomes offset 3, which is
            // '!'.
            const qsizetype offset = *flaw + (latin.size() == text.size() ? 0 : 1);
            problem(DecodeLayer::Base64, where,
                    QStringLiteral("%1 at offset %2").arg(shownChar(text.at(offset))).arg(offset));
        }
    }

    static bool looksLikeBitmapText(const QString& text) {
        // Picture texts are unbroken Base64 of a zlib stream at level 6: "eJ" then more.
        return text.startsWith(QStringLiteral("eJ")) && base64FlawAt(text.toLatin1()) == std::nullopt;
    }

    static ChatLine chatLine(const QString& line) {
        const ChatLineParts parts = SplitChatLine(line);
        // A line counts as written by the user when its first character is 'u'.
        return ChatLine{line.startsWith(u'u'), parts.author, parts.time, parts.text};
    }

    Inspection& m_out;
};

// The contexts of these requests are decoded as chat content.
bool carriesChatContent(std::int32_t request) {
    switch (request) {
    case rqChat:
    case rqAnswer:
    case rqApply:
    case rqNewQuestion:
    case rqKnowledge:
    case rqKnowledge2: return true;
    default: return false;
    }
}

// A line of the input that is an object: a record, unless it is a box or content object pasted
// on its own (a record has none of their keys).
ContentKind objectKind(const std::vector<JsonMember>& members) {
    // A box needs both "L" and "BM". Content needs "1". Anything else is read as a record.
    if (findMember(members, "L") != nullptr && findMember(members, "BM") != nullptr) {
        return ContentKind::Box;
    }
    if (findMember(members, "1") != nullptr) {
        return ContentKind::ChatContent;
    }
    return ContentKind::None;
}

void decodeRecordLine(const RawItem& item, Inspection& out, Peeler& peel) {
    const QString where = QStringLiteral("record");
    // Only wire lines are checked for a pasted box or content. Received log lines always go to
    // decodeQuestion.
    if (item.source == Source::Wire) {
        const auto members = peel.readObject(std::string_view(item.text), where);
        if (!members) {
            return;
        }
        switch (objectKind(*members)) {
        case ContentKind::Box: {
            out.kind = ContentKind::Box;
            BoxView view;
            view.number = 1;
            peel.box(fromUtf8(item.text), QStringLiteral("box"), view);
            out.boxes.push_back(std::move(view));
            return;
        }
        // Content pasted on its own is placed under "content", not "record".
        case ContentKind::ChatContent: peel.contentObject(fromUtf8(item.text), QStringLiteral("content")); return;
        default: break;
        }
    }
    try {
        // If the record does not decode, it becomes a JSON problem and its context is not looked
        // into.
        out.record = decodeQuestion(item.text);
    } catch (const WireDecodeError& e) {
        peel.problem(DecodeLayer::Json, where, fromUtf8(e.what()));
        return;
    }
    const TQuestion& record = *out.record;
    if (carriesChatContent(record.FRequest)) {
        peel.chatContent(record.FContext, QStringLiteral("context"));
    } else if (record.FRequest == rqBitmap) {
        peel.bitmapContext(record.FContext, QStringLiteral("context"));
    } else if (!record.FContext.isEmpty()) {
        out.kind = ContentKind::Text;
        out.text = record.FContext;
    }
}

void checkLoggedLength(const RawItem& item, Inspection& out) {
    // The logged length is in UTF-16 units, so the line is measured after UTF-8 decoding. For
    // example, "é" is 2 bytes but 1 unit. There is nothing to compare when the item has no stamp.
    const qsizetype length = fromUtf8(item.text).size();
    if (item.stamp && item.stamp->loggedLength != length) {
        out.problems.push_back(Problem{QStringLiteral("log"), QStringLiteral("input"),
                                       QStringLiteral("the log gives %1 characters but the line holds %2: "
                                                      "it was cut or changed")
                                           .arg(item.stamp->loggedLength)
                                           .arg(length)});
    }
}

} // namespace

Inspection decodeItem(const RawItem& item) {
    Inspection out;
    out.source = item.source;
    out.line = item.line;
    out.stamp = item.stamp;
    // An item that the scanner refused carries only its input problem, and nothing else is
    // decoded.
    if (item.problem) {
        out.problems.push_back(*item.problem);
        return out;
    }
    Peeler peel(out);
    try {
        checkLoggedLength(item, out);
        if (item.source == Source::Value) {
            peel.value(fromUtf8(item.text), QStringLiteral("value"));
        } else {
            decodeRecordLine(item, out, peel);
        }
    } catch (const std::bad_alloc&) {
        out.problems.push_back(
            Problem{QStringLiteral("memory"), QStringLiteral("input"), QStringLiteral("too large to decode")});
    } catch (const std::exception& e) {
        // The readers name their layer; anything else still ends this item only.
        out.problems.push_back(Problem{QStringLiteral("other"), QStringLiteral("input"), fromUtf8(e.what())});
    }
    return out;
}

} // namespace pelmo::inspect
