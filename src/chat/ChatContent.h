#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace pelmo {

class TDrawInfo;

/// Raised when chat content does not read: not text-encoded, not a JSON object, no box "1", a box
/// without its message list "M", or (for GetLastMsg) no line.
class ChatContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The parts of one chat line after its side marker: "u김철수>오후 02:05>text" gives the author
/// "김철수", the time "오후 02:05" and the text "text". Only the first two ">" delimit; the text
/// keeps every further ">". A line without them gives empty parts where they are missing.
struct ChatLineParts {
    QString author;
    QString time;
    QString text;
};
ChatLineParts SplitChatLine(const QString& line);

/// Chat content holding one box, member "1": EncodeText of {"1":"<box.toJsonString()>"}. A box
/// whose FFirstTime is set is written in its picture form, which clears the flag.
QString MakeChatContent(TDrawInfo& box);

/// Every chat line of box "1" of chat content, oldest first. Raw CR LF inside member values is
/// accepted; members other than "1" are ignored. Throws ChatContentError when it does not read.
QStringList ContextToChatLines(const QString& AContext);

/// The newest chat line of box "1" of chat content; throws ChatContentError when it has none.
QString GetLastMsg(const QString& AContext);

} // namespace pelmo
