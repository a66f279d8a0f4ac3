#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace pelmo {

/// Raised when chat content does not read: not text-encoded JSON, no box "1", no lines.
class ChatContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Every chat line of box "1" of chat content, oldest first.
QStringList ContextToChatLines(const QString& AContext);

/// The newest chat line of box "1" of chat content; throws ChatContentError when it has none.
QString GetLastMsg(const QString& AContext);

} // namespace pelmo
