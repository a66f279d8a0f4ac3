/*
 * Turns enum values, style ordinals and colours into the words the text and JSON reports show.
 * Dash and corner styles share ordinalName, which indexes a fixed table and falls back to the
 * number with "(unknown)". Sources and content kinds each have a switch, and kinds have both a
 * reader's name and a separate JSON key.
 */
#include "Names.h"

#include <array>

namespace pelmo::inspect {
namespace {

template <std::size_t N>
QString ordinalName(const std::array<const char*, N>& names, std::int32_t ordinal) {
    // Negative ordinals and ones past the table's end fall through: dashName(5) gives "Custom",
    // dashName(7) gives "7 (unknown)".
    if (ordinal >= 0 && static_cast<std::size_t>(ordinal) < N) {
        return QString::fromLatin1(names[static_cast<std::size_t>(ordinal)]);
    }
    return QStringLiteral("%1 (unknown)").arg(ordinal);
}

} // namespace

QString dashName(std::int32_t ordinal) {
    return ordinalName(std::array{"Solid", "Dash", "Dot", "DashDot", "DashDotDot", "Custom"}, ordinal);
}

QString cornerName(std::int32_t ordinal) {
    return ordinalName(std::array{"Round", "Bevel", "InnerRound", "InnerLine"}, ordinal);
}

QString colourText(std::uint32_t argb) {
    // The mask drops the alpha, and the field width pads to six hex digits: 0x800000FF gives
    // "#0000FF".
    return QStringLiteral("#%1").arg(argb & 0xFFFFFFU, 6, 16, QChar(u'0')).toUpper();
}

QString sourceName(Source source) {
    switch (source) {
    case Source::Wire: return QStringLiteral("wire");
    case Source::Log: return QStringLiteral("log");
    case Source::Value: return QStringLiteral("value");
    }
    // Reached only for a value outside the enum's members, which then shows as an empty name.
    return {};
}

QString kindName(ContentKind kind) {
    switch (kind) {
    case ContentKind::None: return QStringLiteral("nothing");
    case ContentKind::ChatContent: return QStringLiteral("chat content");
    case ContentKind::Box: return QStringLiteral("compact JSON of a box");
    case ContentKind::Picture: return QStringLiteral("picture");
    case ContentKind::PictureName: return QStringLiteral("picture name");
    case ContentKind::ChatLines: return QStringLiteral("chat lines");
    case ContentKind::Text: return QStringLiteral("text");
    }
    return {};
}

QString kindKey(ContentKind kind) {
    switch (kind) {
    case ContentKind::None: return QStringLiteral("none");
    case ContentKind::ChatContent: return QStringLiteral("chatContent");
    case ContentKind::Box: return QStringLiteral("box");
    case ContentKind::Picture: return QStringLiteral("picture");
    case ContentKind::PictureName: return QStringLiteral("pictureName");
    case ContentKind::ChatLines: return QStringLiteral("chatLines");
    case ContentKind::Text: return QStringLiteral("text");
    }
    return {};
}

QString boxLabel(int number, const QString& member) {
    bool isNumber = false;
    const int named = member.toInt(&isNumber);
    // The short form is used only when the member key is the box's number written plainly: "1"
    // gives "box 1", while "01" fails the round trip and "0" fails the sign test, so both get the
    // long form with the box number.
    if (isNumber && named > 0 && member == QString::number(named)) {
        return QStringLiteral("box ") + member;
    }
    return QStringLiteral("box %1 (member \"%2\")").arg(QString::number(number), member);
}

QString problemLine(std::size_t line, const Problem& problem) {
    // The two-string arg fills where and message in one pass, so a "%3" inside where is not
    // replaced by the message.
    return QStringLiteral("line %1: %2: %3").arg(line).arg(problem.where, problem.message);
}

} // namespace pelmo::inspect
