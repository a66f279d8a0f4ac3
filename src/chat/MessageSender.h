#pragma once

#include "chat/ChatPanelServices.h"
#include "chat/UiMailbox.h"
#include "protocol/PrivateIdRequests.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace pelmo {

class TDrawInfo;

/// What a line written here shows after its time.
enum class LineMark { Delivered, Pending, NotSent };

/// How long a question's records wait.
struct SendTiming {
    std::chrono::milliseconds pictureWait{15000}; ///< longest wait for a question's picture upload
    std::chrono::milliseconds closeWait{3000};    ///< longest wait for undelivered lines at closing
};

/// Sends what the user typed about the current question box. The first line of a new box waits
/// for the box's own private ID (never another question's), saves the capture, uploads it and
/// sends the box (request 8) before the line (request 0); every later line goes as request 0 with
/// all the box's lines. The records of a question wait for its picture upload, at most the
/// picture wait. A line is pending until a record carrying it is known delivered; a question
/// whose records did not arrive is sent again on the next connection (request 8 only when it did
/// not arrive, then request 0 with every line). The window never waits. UI thread only.
class MessageSender final : public QObject {
    Q_OBJECT
public:
    using Timing = SendTiming;

    /// `showLine` adds the line as a right bubble and returns the bubble's id; `markLine` shows a
    /// line's state on its bubble.
    MessageSender(ChatPanelServices& services, std::function<std::uint64_t(const QString& line)> showLine,
                  std::function<void(std::uint64_t bubble, LineMark mark)> markLine, QObject* parent = nullptr,
                  Timing timing = {});
    /// Lines not known delivered are logged.
    ~MessageSender() override;
    MessageSender(const MessageSender&) = delete;
    MessageSender& operator=(const MessageSender&) = delete;
    MessageSender(MessageSender&&) = delete;
    MessageSender& operator=(MessageSender&&) = delete;

    /// Sends `typed` (as typed, not trimmed) as a chat line of CurrentDrawInfo's box.
    void send(const QString& typed);

    /// Lines written here not yet known delivered.
    std::size_t undeliveredLines() const;

    /// Whether the line shown as `bubble` is marked as not sent: no record carrying it has gone
    /// out since one failed.
    bool lineNotSent(std::uint64_t bubble) const;
    /// Sends again, at once, the question of the line shown as `bubble` when that line is marked as
    /// not sent: its question record if that never arrived, then one record with every line, the
    /// same lines with their own times (the server keeps one copy of each). A line delivered, or
    /// on its way in a record sent since, is not sent again. False when nothing was sent.
    bool resend(std::uint64_t bubble);

    /// A line of question `privateId` shown again as `bubble`: its mark from now on.
    LineMark lineShownAgain(std::int32_t privateId, const QString& line, std::uint64_t bubble);

    /// The window closes: stops waiting for pictures and waits, at most the close wait, for the
    /// lines not yet delivered, saying so in the log.
    void finishBeforeClose();

private:
    enum class Delivery { Unsent, InFlight, Delivered };
    struct Question {
        std::uint64_t serial = 0;
        PrivateIdRequests::Ticket ticket = 0;
        std::optional<std::int32_t> privateId;
        TDrawInfo* box = nullptr; ///< compared only, never followed: the box may be gone
        QStringList boxLines;     ///< the box's lines when the last one was written here
        QImage capture;           ///< saved and uploaded once the ID is known
        bool pictureReady = false;
        Delivery question = Delivery::Unsent;
        TQuestion questionRecord;           ///< request 8
        TQuestion conversation;             ///< the newest request 0
        std::vector<TQuestion> waiting;     ///< requests 0 not yet handed over, one per line, in order
        std::vector<std::uint64_t> bubbles; ///< one per line written here
        std::vector<QString> lines;         ///< those lines
        std::size_t sentLines = 0;          ///< lines in the newest request 0 handed over
        std::size_t deliveredLines = 0;
        bool failed = false; ///< a record did not arrive; not all of it arrived since
    };
    enum class Kind { QuestionRecord, Snapshot };

    Question* questionOf(TDrawInfo* box);
    Question& startQuestion(TDrawInfo* box, const QString& writer);
    void addLine(Question& q, TDrawInfo* box, const QString& line, const QString& writer);
    void idArrived(PrivateIdRequests::Ticket ticket, std::int32_t privateId);
    void idKnown(Question& q, std::int32_t privateId);
    void pictureReady(std::uint64_t serial, const char* why);
    void sessionReady();
    void pump(Question& q);
    void sendRecord(Question& q, Kind kind, TQuestion record, std::size_t lines);
    void reported(std::uint64_t serial, Kind kind, std::size_t lines, std::uint64_t session, bool delivered,
                  std::int32_t request);
    void showMarks(const Question& q);
    static LineMark markOf(const Question& q, std::size_t line);
    /// The question (its serial) and index of the line shown as `bubble`.
    std::optional<std::pair<std::uint64_t, std::size_t>> lineOf(std::uint64_t bubble) const;
    Question* find(std::uint64_t serial);

    ChatPanelServices& m_services;
    std::function<std::uint64_t(const QString&)> m_showLine;
    std::function<void(std::uint64_t, LineMark)> m_markLine;
    Timing m_timing;
    std::map<std::uint64_t, Question> m_questions; ///< by serial: the order they were asked
    std::uint64_t m_nextSerial = 1;
    std::uint64_t m_current = 0; ///< the question written last
    std::uint64_t m_session = 0; ///< connections ready since start
    bool m_closing = false;
    std::shared_ptr<const PrivateIdRequests::Listener> m_idListener;
    std::shared_ptr<const std::function<void()>> m_sessionListener;
    UiMailbox m_mailbox; ///< last member: closed first when the sender goes
};

} // namespace pelmo
