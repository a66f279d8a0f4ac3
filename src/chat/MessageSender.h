#pragma once

#include "chat/ChatPanelServices.h"
#include "chat/OrderedSender.h"
#include "chat/UiMailbox.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace pelmo {

/// Sends what the user typed about the current question box. The first line of a new box
/// saves the capture, uploads it and sends the box (request 8) before the line (request 0);
/// every later line goes as request 0 with all the box's lines. The window never waits: the
/// upload runs on the transfer worker, and the records wait in order behind it, so request 8
/// is written only after the upload has ended (done or failed) and nothing sent later overtakes
/// it. UI thread only.
class MessageSender final : public QObject {
    Q_OBJECT
public:
    /// `showLine` adds the line as a right bubble and returns the bubble's id; `markNotSent` is
    /// called (on the UI thread) with that id when a request carrying the line did not go out.
    MessageSender(ChatPanelServices& services, std::function<std::uint64_t(const QString& line)> showLine,
                  std::function<void(std::uint64_t bubble)> markNotSent, QObject* parent = nullptr);

    /// Sends `typed` (as typed, not trimmed) as a chat line of CurrentDrawInfo's box.
    void send(const QString& typed);

    /// Records waiting for an upload to end.
    std::size_t waiting() const { return m_outbox.waiting(); }

private:
    /// Request 8 of a new box: the record, the capture saved and uploaded, the outbox held.
    TQuestion startQuestion(std::int32_t privateId, const QString& writer);
    SendReport reportFor(std::uint64_t bubble, std::int32_t request);

    ChatPanelServices& m_services;
    std::function<std::uint64_t(const QString&)> m_showLine;
    std::function<void(std::uint64_t)> m_markNotSent;
    OrderedSender m_outbox;
    UiMailbox m_mailbox; ///< last member: closed first when the sender goes
};

} // namespace pelmo
