#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace pelmo {
class TDrawInfo;
}

namespace pelmo::devserver {

/// Chat content with `line` appended to the chat lines of box "1". Every other member of that
/// box, and every other box, is written back with the value it had. Throws (ChatContentError,
/// JsonError, ZlibError) when the content does not read as chat content, or when a member holds
/// an object or array, which chat content never does.
QString appendChatLine(const QString& context, const QString& line);

/// As appendChatLine, with several lines appended in order.
QString appendChatLines(const QString& context, const QStringList& added);

/// The conversation to keep when a client's snapshot `incoming` arrives while `stored` holds
/// lines the client had not seen when it wrote it (an answer sent while its next line was on
/// the way). After the lines both start with, each stored line that the snapshot does not also
/// hold after them is appended to the snapshot, in stored order; so nothing stored is lost, and
/// a snapshot that already holds every stored line is kept byte for byte. An old snapshot sent
/// again changes nothing. `stored` that does not read is replaced by `incoming`. Throws as
/// appendChatLine when `incoming` does not read.
QString mergeConversation(const QString& stored, const QString& incoming);

/// A chat line of the answering side: "a" + author + the stamp of `when` with the Korean
/// morning/afternoon designators + text.
QString answerLine(const QString& author, const QString& text, const QDateTime& when);

/// Throws (DrawInfoError, ZlibError, PictureError, JsonError) unless every box of the content
/// reads with the client's own reader, as it will when the question is sent as knowledge.
void checkQuestionContent(const QString& context);

/// Chat content holding the boxes in order, members "1", "2", …; each box is written in the form
/// its FFirstTime flag selects (which clears the flag). One box gives exactly MakeChatContent.
QString contentOfBoxes(std::vector<TDrawInfo>& boxes);

} // namespace pelmo::devserver
