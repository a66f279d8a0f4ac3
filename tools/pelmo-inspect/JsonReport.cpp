/*
 * Turns one decoded item into a single compact JSON object. jsonReport writes the line number, the
 * source and the log stamp, hands the record to recordObject, and hands the boxes, lines and
 * pictures to contentObject, which calls boxObject and linesArray for each box. Floats pass
 * through wireFloat so their numbers match the wire text. File names from ExportedFiles are
 * attached by position. Keys for absent parts are left out, but "problems" is always written,
 * empty or not.
 */
#include "JsonReport.h"

#include "Names.h"
#include "protocol/JsonWriter.h"
#include "protocol/RequestCode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace pelmo::inspect {
namespace {

// The float as the wire writes it, so a script sees 12.3000001907349 rather than a longer double;
// null for a value JSON has no number for.
QJsonValue wireFloat(float value) {
    // NaN and the infinities have no JSON number, so they become null rather than a value that
    // would break the document.
    if (!std::isfinite(value)) {
        return QJsonValue(QJsonValue::Null);
    }
    // Formatting with the wire's own float writer and parsing that text back as a double makes the
    // JSON number carry the short wire digits instead of the float widened to double.
    return QString::fromStdString(formatJsonFloat(value)).toDouble();
}

QJsonObject recordObject(const TQuestion& q) {
    // The context itself is not copied here, only its length under "contextLength"; its decoded
    // layers appear under "content" instead.
    return QJsonObject{
        {"writer", q.FWriter},
        {"workPage", q.FWorkPage},
        {"numberUsers", q.FNumberUsers},
        {"request", q.FRequest},
        {"requestName", QString::fromLatin1(requestName(q.FRequest))},
        {"bgSvFlNm", q.FBgSvFlNm},
        {"contextLength", q.FContext.size()},
        {"fileVersion", q.FFileVersion},
        {"privateID", q.FPrivateID},
        {"alertLeft", wireFloat(q.FAlertLeft)},
        {"alertTop", wireFloat(q.FAlertTop)},
        {"firstLeft", wireFloat(q.FFirstLeft)},
        {"firstTop", wireFloat(q.FFirstTop)},
        {"firstRight", wireFloat(q.FFirstRight)},
        {"firstBottom", wireFloat(q.FFirstBottom)},
        {"assignID", q.FAssignID},
        {"deleteKnlg", q.FDeleteKnlg},
        {"firstTime", q.FFirstTime},
    };
}

// Each chat line becomes its own object, and fromUser picks "user" or "answer" as its side.
QJsonArray linesArray(const std::vector<ChatLine>& lines) {
    QJsonArray out;
    for (const ChatLine& line : lines) {
        out.append(QJsonObject{{"side", line.fromUser ? "user" : "answer"},
                               {"author", line.author},
                               {"time", line.time},
                               {"text", line.text}});
    }
    return out;
}

QJsonObject pictureObject(const QImage& picture, const QString& file) {
    QJsonObject out{{"width", picture.width()}, {"height", picture.height()}};
    // The file key appears only when a PNG was written for this picture, so a report made without
    // extraction has width and height alone.
    if (!file.isEmpty()) {
        out.insert("file", file);
    }
    return out;
}

QJsonObject boxObject(const BoxView& box, const QString& file) {
    QJsonObject out{{"number", box.number}, {"member", box.member}, {"lines", linesArray(box.lines)}};
    // Rectangle and style keys exist only when the box's stored members were read; a box whose
    // JSON refused its text has just number, member and lines.
    if (box.stored) {
        const CompactJsonMembers& s = *box.stored;
        out.insert("left", s.L);
        out.insert("top", s.T);
        out.insert("right", s.R);
        out.insert("bottom", s.B);
        out.insert("radius", wireFloat(s.Ra));
        out.insert("thickness", wireFloat(s.Th));
        out.insert("dash", s.Da);
        out.insert("dashName", dashName(s.Da));
        out.insert("corner", s.Co);
        out.insert("cornerName", cornerName(s.Co));
        out.insert("colour", colourText(s.C));
        // The alpha is the top byte of the ARGB value and is given apart because colourText drops
        // it: 0x80FF8800 gives 128 beside "#FF8800".
        out.insert("alpha", static_cast<int>(s.C >> 24));
    }
    if (!box.picture.isNull()) {
        out.insert("picture", pictureObject(box.picture, file));
    }
    return out;
}

QJsonObject contentObject(const Inspection& item, const ExportedFiles& files) {
    QJsonObject out{{"kind", kindKey(item.kind)}};
    QJsonArray boxes;
    for (std::size_t i = 0; i < item.boxes.size(); ++i) {
        // files.boxes can be shorter than item.boxes, as with an ExportedFiles that was never
        // filled, so a missing entry counts as no file.
        boxes.append(boxObject(item.boxes[i], i < files.boxes.size() ? files.boxes[i] : QString()));
    }
    if (!boxes.isEmpty()) {
        out.insert("boxes", boxes);
    }
    if (!item.lines.empty()) {
        out.insert("lines", linesArray(item.lines));
    }
    if (!item.picture.isNull()) {
        out.insert("picture", pictureObject(item.picture, files.picture));
    }
    // Only these two kinds put "text" in the report.
    if (item.kind == ContentKind::Text || item.kind == ContentKind::PictureName) {
        out.insert("text", item.text);
    }
    if (!files.marked.isEmpty()) {
        out.insert("marked", files.marked);
    }
    return out;
}

} // namespace

QByteArray jsonReport(const Inspection& item, const ExportedFiles& files) {
    // QJsonValue has no constructor for std::size_t, so the line number goes in as qint64.
    QJsonObject out{{"line", static_cast<qint64>(item.line)}, {"source", sourceName(item.source)}};
    if (item.stamp) {
        out.insert("log", QJsonObject{{"time", item.stamp->time}, {"length", item.stamp->loggedLength}});
    }
    if (item.record) {
        out.insert("record", recordObject(*item.record));
    }
    out.insert("content", contentObject(item, files));
    QJsonArray problems;
    for (const Problem& p : item.problems) {
        problems.append(QJsonObject{{"layer", p.layer}, {"where", p.where}, {"message", p.message}});
    }
    // "problems" is written even when empty, so a script can read it without first checking for
    // the key.
    out.insert("problems", problems);
    // Compact output keeps the whole object on one line, with no break inside.
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

} // namespace pelmo::inspect
