#pragma once

#include "annotation/TDrawInfo.h"
#include "protocol/TQuestion.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

namespace pelmo::inspect {

/// Where an item of the input came from.
enum class Source {
    Wire,  ///< a line that is a JSON object
    Log,   ///< a received line in the session log ("[SERVER] - ...")
    Value, ///< a text-encoded value (Base64 lines, or one line with JSON escapes)
};

/// The stamp and length the session log puts before a received line.
struct LogStamp {
    QString time;        ///< the time stamp without its two ">"
    qint64 loggedLength; ///< the length the log gives, in UTF-16 code units
};

/// One thing that did not read: the layer that refused it ("Base64", "zlib", "JSON", "member",
/// "value", "picture", or "line" and "log" for the input itself), where it sits ("context >
/// box 1 > M") and what went wrong.
struct Problem {
    QString layer;
    QString where;
    QString message;
};

/// One chat line split into its parts.
struct ChatLine {
    bool fromUser = false; ///< the side marker is "u": written in the client's chat panel
    QString author;
    QString time;
    QString text;
};

/// One question box of chat content, or a box found on its own.
struct BoxView {
    int number = 0;                           ///< position in the content, from 1
    QString member;                           ///< the member's key ("1", "2", ...)
    std::optional<CompactJsonMembers> stored; ///< rectangle and style as written
    std::vector<ChatLine> lines;
    QImage picture; ///< the fragment, when the box carries one
};

/// "box 2" for the member "2"; "box 3 (member \"x\")" for a member not named by its number.
QString boxLabel(int number, const QString& member);

/// What a context or a text-encoded value turned out to hold.
enum class ContentKind {
    None,        ///< empty, or not looked into
    ChatContent, ///< boxes in members "1", "2", ...
    Box,         ///< one box's compact JSON
    Picture,     ///< bitmap text
    PictureName, ///< a picture's name as JSON text (rqBitmap sent by the client)
    ChatLines,   ///< comma text of chat lines
    Text,        ///< text that is none of the above
};

/// Everything read from one item of the input.
struct Inspection {
    Source source = Source::Wire;
    std::size_t line = 0; ///< first input line of the item
    std::optional<LogStamp> stamp;
    std::optional<TQuestion> record;
    ContentKind kind = ContentKind::None;
    std::vector<BoxView> boxes;
    std::vector<ChatLine> lines; ///< for ChatLines
    QImage picture;              ///< for Picture
    QString text;                ///< for PictureName and Text
    std::vector<Problem> problems;
};

} // namespace pelmo::inspect
