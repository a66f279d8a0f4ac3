/*
 * Turns a JSON seed file and one picture into stored-question records. loadSeed reads the picture
 * as RGB32, and SeedReader walks the seed's work page, its optional box style and its items. Each
 * item becomes a StoredQuestion keyed "workPage/key". Its question record carries the cut-out box
 * pictures, and its conversation record carries the chat lines added to the first box. Any
 * malformed value throws SeedError naming the file and the place. A box whose picture is a single
 * colour only adds a warning.
 */
#include "SeedKnowledge.h"

#include "ChatContentEdit.h"
#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "common/PictureFile.h"
#include "knowledge/TemplateMatcher.h"
#include "protocol/RequestCode.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>

#include <set>

namespace pelmo::devserver {
namespace {

// Defaults apply wherever the seed's "style" object leaves a value out.
struct BoxStyle {
    std::uint32_t color = 0xFFE53935u;
    float thickness = 2;
    float radius = 6;
};

struct SeedLine {
    QString side;
    QString author;
    QString text; ///< the whole chat line
};

// Holds the seed path for error messages and the picture that every box is cut from and checked
// against.
class SeedReader {
public:
    SeedReader(QString seedPath, QImage picture) : m_path(std::move(seedPath)), m_picture(std::move(picture)) {}

    SeedKnowledge read() {
        const QJsonObject root = document();
        const QString workPage = requiredString(root, "workPage", QStringLiteral("the seed"));
        const BoxStyle style = readStyle(root.value(QStringLiteral("style")));
        const QJsonValue items = root.value(QStringLiteral("items"));
        if (!items.isArray()) {
            fail(QStringLiteral("\"items\" must be an array"));
        }
        SeedKnowledge seed;
        // Detects a key used twice within this seed; the stored key also carries the work page, so
        // equal keys on different work pages stay apart.
        std::set<QString> keys;
        for (qsizetype i = 0; i < items.toArray().size(); ++i) {
            const QJsonValue item = items.toArray().at(i);
            const QString where = QStringLiteral("item %1").arg(i + 1);
            if (!item.isObject()) {
                fail(where + QStringLiteral(" is not an object"));
            }
            const QString key = requiredString(item.toObject(), "key", where);
            if (!keys.insert(key).second) {
                fail(where + QStringLiteral(": the key \"%1\" is used twice").arg(key));
            }
            // Example: work page "p1" and key "a" give the seed key "p1/a".
            seed.items.push_back({(workPage + u'/' + key).toStdString(),
                                  readItem(item.toObject(), workPage, style, where + u' ' + key, seed.warnings)});
        }
        return seed;
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        throw SeedError((m_path + QStringLiteral(": ") + what).toStdString());
    }

    QJsonObject document() const {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw SeedError((m_path + QStringLiteral(": ") + file.errorString()).toStdString());
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // A null document means the parse failed; error.offset gives the byte where it stopped.
        if (doc.isNull()) {
            fail(QStringLiteral("not JSON at byte %1: %2").arg(error.offset).arg(error.errorString()));
        }
        if (!doc.isObject()) {
            fail(QStringLiteral("the seed must be a JSON object"));
        }
        return doc.object();
    }

    QString requiredString(const QJsonObject& object, const char* key, const QString& where) const {
        const QJsonValue value = object.value(QLatin1String(key));
        // A missing key, a non-string value and an empty string all fail the same way.
        if (!value.isString() || value.toString().isEmpty()) {
            fail(where + QStringLiteral(": \"%1\" must be a non-empty text").arg(QLatin1String(key)));
        }
        return value.toString();
    }

    BoxStyle readStyle(const QJsonValue& value) const {
        BoxStyle style;
        // A missing style keeps all defaults; a value that is not an object reads as an empty
        // object, which also keeps them.
        if (value.isUndefined()) {
            return style;
        }
        const QJsonObject object = value.toObject();
        if (const QJsonValue color = object.value(QStringLiteral("color")); !color.isUndefined()) {
            // A non-string colour reads as an empty text, which does not parse, so it fails here
            // too.
            const QColor parsed = QColor::fromString(color.toString());
            if (!parsed.isValid()) {
                fail(QStringLiteral("style: \"color\" is not a colour such as \"#FFE53935\""));
            }
            style.color = parsed.rgba();
        }
        style.thickness = static_cast<float>(object.value(QStringLiteral("thickness")).toDouble(style.thickness));
        style.radius = static_cast<float>(object.value(QStringLiteral("radius")).toDouble(style.radius));
        if (style.thickness <= 0 || style.thickness > 50 || style.radius < 0 || style.radius > 200) {
            fail(QStringLiteral("style: thickness must lie in (0, 50] and radius in [0, 200]"));
        }
        return style;
    }

    QRect readRect(const QJsonValue& value, const QString& where) const {
        const QJsonArray numbers = value.toObject().value(QStringLiteral("rect")).toArray();
        if (numbers.size() != 4) {
            fail(where + QStringLiteral(": \"rect\" must be [left, top, right, bottom]"));
        }
        int v[4] = {};
        for (int i = 0; i < 4; ++i) {
            // The -1 fallback makes a missing or non-numeric entry fail the d < 0 test; d !=
            // int(d) rejects fractions, and the upper bound keeps the cast in range.
            const double d = numbers.at(i).toDouble(-1);
            if (d < 0 || d > kMaxPictureSide || d != static_cast<int>(d)) {
                fail(where + QStringLiteral(": \"rect\" holds a value that is not a pixel position"));
            }
            v[i] = static_cast<int>(d);
        }
        // Cut as the client's editor cuts: right and bottom are one past the box.
        const QRect rect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
        // The size check uses the seed's numbers, so [0, 0, 14, 14] (14 wide) is rejected;
        // contains() requires the whole box to lie on the picture.
        if (v[2] - v[0] < 15 || v[3] - v[1] < 15 || !m_picture.rect().contains(rect)) {
            fail(where + QStringLiteral(": \"rect\" must be at least 15 x 15 and lie inside the %1 x %2 picture")
                             .arg(m_picture.width())
                             .arg(m_picture.height()));
        }
        return rect;
    }

    std::vector<SeedLine> readLines(const QJsonValue& value, const QString& where) const {
        std::vector<SeedLine> lines;
        for (const auto& entry : value.toArray()) {
            const QString place = where + QStringLiteral(" line %1").arg(lines.size() + 1);
            const QJsonObject object = entry.toObject();
            const QString side = requiredString(object, "side", place);
            const QString author = requiredString(object, "author", place);
            const QString time = requiredString(object, "time", place);
            // "text" is optional; a missing value gives an empty line text.
            const QString text = object.value(QStringLiteral("text")).toString();
            // The reader of a chat line splits at the first two ">".
            if (side.size() != 1 || side == QStringLiteral(">") || author.contains(u'>') || time.contains(u'>')) {
                fail(place + QStringLiteral(": \"side\" must be one character; \"author\" and \"time\" hold no \">\""));
            }
            // Example: side "u", author "Ann", time "10:00" and text "hi" build "uAnn>10:00>hi".
            lines.push_back({side, author, side + author + u'>' + time + u'>' + text});
        }
        if (lines.empty()) {
            fail(where + QStringLiteral(": \"lines\" must hold at least one chat line"));
        }
        return lines;
    }

    StoredQuestion readItem(const QJsonObject& item, const QString& workPage, const BoxStyle& style,
                            const QString& where, QStringList& warnings) const {
        const QJsonArray boxValues = item.value(QStringLiteral("boxes")).toArray();
        if (boxValues.isEmpty()) {
            fail(where + QStringLiteral(": \"boxes\" must hold at least one box"));
        }
        // A missing "firstBox" selects box 0.
        const int first = item.value(QStringLiteral("firstBox")).toInt(0);
        if (first < 0 || first >= boxValues.size()) {
            fail(where + QStringLiteral(": \"firstBox\" must be the index of one of its boxes"));
        }
        std::vector<QRect> rects;
        // The first box's rect is put first so that rects.front() is it; the other boxes follow in
        // seed order, and error messages keep their seed index.
        rects.push_back(readRect(boxValues.at(first), where + QStringLiteral(" box %1").arg(first)));
        for (int i = 0; i < boxValues.size(); ++i) {
            if (i != first) {
                rects.push_back(readRect(boxValues.at(i), where + QStringLiteral(" box %1").arg(i)));
            }
        }
        const std::vector<SeedLine> lines = readLines(item.value(QStringLiteral("lines")), where);

        // boxes runs parallel to rects, so boxes.front() is the first box.
        std::vector<TDrawInfo> boxes(rects.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            boxes[i] = boxFor(rects[i], style);
            // A flat box is still kept; only the warning reports it.
            if (isFlatTemplate(BitmapToIplImage(boxes[i].FBitmap))) {
                warnings.append(where + QStringLiteral(": a box has one colour only and will never be found"));
            }
        }

        StoredQuestion records;
        TQuestion& question = records.question;
        question.FRequest = rqNewQuestion;
        question.FWriter = lines.front().side + lines.front().author;
        question.FWorkPage = workPage;
        question.FFirstLeft = static_cast<float>(rects.front().left());
        question.FFirstTop = static_cast<float>(rects.front().top());
        // Adding 1 turns the inclusive QRect edges back into the seed's right and bottom values,
        // e.g. 39 becomes 40.
        question.FFirstRight = static_cast<float>(rects.front().right() + 1);
        question.FFirstBottom = static_cast<float>(rects.front().bottom() + 1);
        // Built before the chat lines are added to the first box below, so the question record
        // carries the pictures without the lines; swapping the order would change this record.
        question.FContext = contentOfBoxes(boxes); // first form: the pictures

        TDrawInfo& firstBox = boxes.front();
        for (const SeedLine& line : lines) {
            firstBox.AddMsg(line.text);
        }
        TQuestion& conversation = records.conversation;
        // The last line decides the request: side "u" gives rqChat, any other side gives rqAnswer,
        // and its writer comes from that same line.
        conversation.FRequest = lines.back().side == QStringLiteral("u") ? rqChat : rqAnswer;
        conversation.FWriter = lines.back().side + lines.back().author;
        conversation.FWorkPage = workPage;
        conversation.FFirstTime = false;
        conversation.FContext = MakeChatContent(firstBox); // later form: the lines
        return records;
    }

    TDrawInfo boxFor(const QRect& rect, const BoxStyle& style) const {
        TDrawInfo box;
        box.FMyRect = {static_cast<float>(rect.left()), static_cast<float>(rect.top()),
                       static_cast<float>(rect.right() + 1), static_cast<float>(rect.bottom() + 1)};
        box.FColor = style.color;
        box.FThickness = style.thickness;
        box.FRadius = style.radius;
        // copy(rect) cuts the box's pixels out of the picture; the rect was already checked to lie
        // inside it.
        box.FBitmap = m_picture.copy(rect);
        box.FFirstTime = true;
        return box;
    }

    QString m_path;
    QImage m_picture;
};

} // namespace

SeedKnowledge loadSeed(const QString& seedPath, const QString& picturePath) {
    QImage picture(picturePath);
    if (picture.isNull()) {
        throw SeedError((picturePath + QStringLiteral(": not a picture that can be read")).toStdString());
    }
    // The conversion happens once, so every box cut by boxFor shares the RGB32 format.
    return SeedReader(seedPath, picture.convertToFormat(QImage::Format_RGB32)).read();
}

} // namespace pelmo::devserver
