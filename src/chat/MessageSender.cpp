/*
 * Sends the lines typed about a question box to the server and tracks, per line, whether it is
 * pending, delivered or not sent. send starts a question or finds the one the box belongs to,
 * addLine shows the bubble and queues a chat record, and pump hands records to the link only once
 * the question has its private ID and its picture. Callbacks from the ID registry, the link and
 * the transfer worker are posted to m_mailbox, so idArrived, pictureReady, sessionReady and
 * reported run where it drains. markOf derives each mark from deliveredLines, sentLines and
 * failed.
 */
#include "chat/MessageSender.h"

#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "common/PictureFile.h"
#include "protocol/ChatTimeStamp.h"
#include "protocol/RequestCode.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace pelmo {
namespace {

// Runs on the transfer worker. QSaveFile writes aside and commits, so a failed write leaves any
// file at path as it was; failures are only logged, a null capture as "no capture".
void saveCapture(const QImage& capture, const QString& path, LogSink& log) {
    const QByteArray bmp = encodeBmpFile(capture);
    QSaveFile file(path);
    if (capture.isNull() || !file.open(QIODevice::WriteOnly) || file.write(bmp) != bmp.size() || !file.commit()) {
        log.addLog(QStringLiteral("[TfrmChat.btnSendClick] Error: the capture could not be saved as %1: %2")
                       .arg(path, capture.isNull() ? QStringLiteral("no capture") : file.errorString()));
    }
}

// True when prefix matches the first lines of lines; an empty prefix always matches.
bool startsWith(const QStringList& lines, const QStringList& prefix) {
    return lines.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), lines.begin());
}

} // namespace

MessageSender::MessageSender(ChatPanelServices& services, std::function<std::uint64_t(const QString&)> showLine,
                             std::function<void(std::uint64_t, LineMark)> markLine, QObject* parent, Timing timing)
    : QObject(parent), m_services(services), m_showLine(std::move(showLine)), m_markLine(std::move(markLine)),
      m_timing(timing) {
    // Held weakly by the registry and the link, which may outlive the sender or not.
    const UiMailbox::Post post = m_mailbox.poster();
    // The listener only posts; idArrived runs later, when the mailbox drains.
    m_idListener = std::make_shared<const PrivateIdRequests::Listener>(
        [post, this](PrivateIdRequests::Ticket ticket, std::int32_t id) {
            post([this, ticket, id] { idArrived(ticket, id); });
        });
    m_services.questions.idRequests().setListener(m_idListener);
    m_sessionListener =
        std::make_shared<const std::function<void()>>([post, this] { post([this] { sessionReady(); }); });
    m_services.link.setSessionReadyListener(m_sessionListener);
}

// Only logs lines not yet known delivered; nothing is sent from here. finishBeforeClose is what
// waits for them.
MessageSender::~MessageSender() {
    for (const auto& [serial, q] : m_questions) {
        if (q.deliveredLines < q.lines.size()) {
            m_services.log.addLog(
                QStringLiteral("[TfrmChat.btnSendClick] Error: %1 lines of question %2 were not delivered")
                    .arg(q.lines.size() - q.deliveredLines)
                    .arg(q.privateId ? QString::number(*q.privateId) : QStringLiteral("(no private ID yet)")));
        }
    }
}

void MessageSender::send(const QString& typed) {
    TDrawInfo* box = m_services.drawing.CurrentDrawInfo;
    if (box == nullptr) {
        m_services.log.addLog(QStringLiteral("[TfrmChat.btnSendClick] Error: no question box to write about"));
        return;
    }
    // The line is "u" plus the writer name, the time stamp and the typed text; writer alone goes
    // into FWriter.
    const QString writer = QStringLiteral("u") + m_services.writerName();
    const QString line = writer + ChatTimeStamp() + typed;
    // A box without lines is a new question.
    if (box->FMsgList.isEmpty()) {
        Question& q = startQuestion(box, writer);
        addLine(q, box, line, writer);
        // The claimed ticket may already have its ID; otherwise idArrived supplies it later and
        // pumps then.
        if (const auto id = m_services.questions.idRequests().idOf(q.ticket)) {
            idKnown(q, *id);
        } else {
            m_services.log.addLog(
                QStringLiteral("[TfrmChat.btnSendClick] the question waits for its private ID from the server"));
        }
        pump(q);
        return;
    }
    Question* q = questionOf(box);
    if (q == nullptr) {
        // A known question written about for the first time here: the server has it already.
        Question known;
        known.serial = m_nextSerial++;
        // Marked ready and delivered so pump sends only the lines, never a question record.
        known.pictureReady = true;
        known.question = Delivery::Delivered;
        const std::int32_t k = m_services.questions.currentQuestionIndex();
        // The conversation of question index k is read at 2k+1, e.g. k = 3 reads entry 7; a
        // negative index reads nothing.
        const auto stored =
            k >= 0 ? m_services.questions.questionAt(2 * static_cast<std::size_t>(k) + 1) : std::nullopt;
        if (stored) {
            known.privateId = stored->FPrivateID;
            known.conversation = *stored;
        } else {
            m_services.log.addLog(QStringLiteral("[TfrmChat.btnSendClick] Error: question %1 has no conversation "
                                                 "record; the line goes out on its own")
                                      .arg(k));
            known.privateId = m_services.questions.currentPrivateId();
            known.conversation.SetPrivateID(*known.privateId);
            known.conversation.FWorkPage = m_services.workPage();
        }
        q = &m_questions.emplace(known.serial, std::move(known)).first->second;
    }
    m_current = q->serial;
    addLine(*q, box, line, writer);
    pump(*q);
}

MessageSender::Question* MessageSender::questionOf(TDrawInfo* box) {
    // The current question is reused only while it is on the same box and the box still begins
    // with the lines this sender recorded; otherwise the registry's current question is matched by
    // private ID.
    if (Question* current = find(m_current);
        current != nullptr && current->box == box && startsWith(box->FMsgList, current->boxLines)) {
        return current;
    }
    const std::int32_t k = m_services.questions.currentQuestionIndex();
    const auto stored = k >= 0 ? m_services.questions.questionAt(2 * static_cast<std::size_t>(k) + 1) : std::nullopt;
    if (!stored) {
        return nullptr;
    }
    // A question without an ID never matches, as an empty optional compares unequal to any number.
    for (auto& [serial, q] : m_questions) {
        if (q.privateId == stored->FPrivateID) {
            return &q;
        }
    }
    return nullptr;
}

MessageSender::Question& MessageSender::startQuestion(TDrawInfo* box, const QString& writer) {
    PrivateIdRequests& ids = m_services.questions.idRequests();
    // An ID already asked for and not claimed is taken first; only when none is left is a new
    // rqPrivateId request sent.
    std::optional<PrivateIdRequests::Ticket> ticket = ids.claimNewest();
    if (!ticket) {
        // Every ID asked so far belongs to another question: this box asks for its own.
        ticket = ids.requested();
        TQuestion request;
        request.clear();
        request.FRequest = rqPrivateId;
        m_services.link.SendMsg(request);
    }
    Question q;
    q.serial = m_nextSerial++;
    q.ticket = *ticket;
    q.box = box;
    // The capture is taken when the question starts, so the picture shows the drawing at its first
    // line.
    q.capture = m_services.currentCapture ? m_services.currentCapture() : QImage();

    TQuestion& question = q.questionRecord;
    question.FWorkPage = m_services.workPage();
    question.FRequest = rqNewQuestion;
    question.FFirstTime = true;
    question.FWriter = writer;
    const QList<TDrawInfo*>& boxes = m_services.drawing.DrawList;
    // The first rectangle is copied from DrawList[1] only when FFirstLeft and FFirstTop are both
    // negative and a second drawing exists.
    if (question.FFirstLeft < 0 && question.FFirstTop < 0 && boxes.size() > 1 && boxes[1] != nullptr) {
        const TRectF& first = boxes[1]->FMyRect;
        question.FFirstLeft = first.Left;
        question.FFirstTop = first.Top;
        question.FFirstRight = first.Right;
        question.FFirstBottom = first.Bottom;
    }
    box->FFirstTime = true;
    question.FContext = MakeChatContent(*box); // the picture form, no line

    q.conversation.FWorkPage = m_services.workPage();
    m_current = q.serial;
    return m_questions.emplace(q.serial, std::move(q)).first->second;
}

void MessageSender::addLine(Question& q, TDrawInfo* box, const QString& line, const QString& writer) {
    // Only the first line of an undelivered question keeps the conversation record as built here,
    // including its FFirstTime.
    const bool first = q.lines.empty() && q.question != Delivery::Delivered;
    TQuestion request = q.conversation;
    if (q.privateId) {
        // The stored conversation carries what the server changed since (the handler).
        if (const auto k = m_services.questions.indexOf(*q.privateId)) {
            if (const auto stored = m_services.questions.questionAt(2 * *k + 1); stored && !first) {
                request = *stored;
            }
        }
    }
    if (!first) {
        request.FFirstTime = false;
    }
    request.FRequest = rqChat;
    request.FWriter = writer;
    // The bubble is shown first; bubbles, lines and boxLines then grow together, so index i in
    // lines is the bubble at index i.
    const std::uint64_t bubble = m_showLine(line);
    box->AddMsg(line);
    request.FContext = MakeChatContent(*box); // every line, no picture
    q.conversation = request;
    // waiting holds one record per line not yet handed to the link; pump compares its size with
    // the unsent lines.
    q.waiting.push_back(request);
    q.box = box;
    q.boxLines = box->FMsgList;
    q.bubbles.push_back(bubble);
    q.lines.push_back(line);
    m_markLine(bubble, markOf(q, q.lines.size() - 1));
    if (q.privateId && !first) {
        // The registry's copy is updated only once the question is registered there (after
        // idKnown) and past its first line.
        m_services.questions.changeConversation(*q.privateId, [&](TQuestion& conversation) {
            conversation.FRequest = request.FRequest;
            conversation.FWriter = request.FWriter;
            conversation.FContext = request.FContext;
            conversation.FFirstTime = false;
        });
    }
}

void MessageSender::idArrived(PrivateIdRequests::Ticket ticket, std::int32_t privateId) {
    for (auto& [serial, q] : m_questions) {
        // Only the first question holding the ticket and no ID takes it; a repeated or unknown
        // ticket is ignored.
        if (q.ticket == ticket && !q.privateId) {
            idKnown(q, privateId);
            pump(q);
            return;
        }
    }
}

void MessageSender::idKnown(Question& q, std::int32_t privateId) {
    q.privateId = privateId;
    q.questionRecord.SetPrivateID(privateId); // which names the picture
    // Every record then names the same picture file as the question record.
    q.conversation.FBgSvFlNm = q.questionRecord.FBgSvFlNm;
    q.conversation.SetPrivateID(privateId);
    for (TQuestion& record : q.waiting) {
        record.FBgSvFlNm = q.questionRecord.FBgSvFlNm;
        record.SetPrivateID(privateId);
    }

    // Saving and uploading run on the transfer worker; the records wait for the upload's end.
    const QString path = m_services.UserSaveDir + q.questionRecord.FBgSvFlNm;
    LogSink* log = &m_services.log;
    // The capture is moved out, so the sender no longer holds the image; the save is posted before
    // the upload is asked for.
    m_services.transfers.post(
        [capture = std::exchange(q.capture, QImage()), path, log] { saveCapture(capture, path, *log); });
    const std::uint64_t serial = q.serial;
    // Success or failure of the upload both make the picture ready; the result is not read.
    m_services.transfers.FTPUpLoad(path, [post = m_mailbox.poster(), this, serial](bool) {
        post([this, serial] { pictureReady(serial, nullptr); });
    });
    // Whichever of the upload and this timer comes first makes the picture ready; pictureReady
    // ignores the second. The timer is bound to this sender.
    QTimer::singleShot(m_timing.pictureWait, this, [this, serial] {
        pictureReady(serial, "the picture upload has not ended in time; the question goes out without waiting");
    });

    QuestionRegistry& questions = m_services.questions;
    questions.addOwnQuestion(q.questionRecord, q.conversation);
    // A box the user has left behind is not made current again by its late ID.
    if (m_current == q.serial && m_services.drawing.CurrentDrawInfo == q.box) {
        if (const auto k = questions.indexOf(privateId)) {
            questions.setCurrentQuestionIndex(static_cast<std::int32_t>(*k));
        }
        if (m_services.addNewBadge) {
            m_services.addNewBadge();
        }
    }
}

void MessageSender::pictureReady(std::uint64_t serial, const char* why) {
    Question* q = find(serial);
    // The question may be gone, or the other of upload and timer has already come.
    if (q == nullptr || q->pictureReady) {
        return;
    }
    if (why != nullptr) {
        m_services.log.addLog(QStringLiteral("[TfrmChat.btnSendClick] question %1: %2")
                                  .arg(q->privateId.value_or(-1))
                                  .arg(QString::fromUtf8(why)));
    }
    q->pictureReady = true;
    pump(*q);
}

void MessageSender::sessionReady() {
    // Each new session bumps the counter, which reported compares against the session a record
    // went out in.
    ++m_session;
    for (auto& [serial, q] : m_questions) {
        pump(q);
    }
}

void MessageSender::pump(Question& q) {
    // Nothing goes out before both the ID and the picture are there.
    if (!q.privateId || !q.pictureReady) {
        return;
    }
    // InFlight keeps the question record from going out twice while its outcome is awaited;
    // reported puts it back to Unsent on failure.
    if (q.question == Delivery::Unsent) {
        q.question = Delivery::InFlight;
        sendRecord(q, Kind::QuestionRecord, q.questionRecord, 0);
    }
    if (q.sentLines >= q.lines.size()) {
        return;
    }
    // Example: 5 lines, sentLines 2 and 3 waiting match, so lines go one by one with counts 3, 4,
    // 5. After a failure with 3 delivered, sentLines is 3 and waiting empty, so 3 + 0 != 5 and one
    // snapshot counting 5 goes out.
    if (q.failed || q.sentLines + q.waiting.size() != q.lines.size()) {
        // Sent again: one snapshot with every line.
        sendRecord(q, Kind::Snapshot, q.conversation, q.lines.size());
    } else {
        // Each line as it was written, as the help desk would have seen them without the wait.
        std::size_t lines = q.sentLines;
        for (TQuestion& record : q.waiting) {
            sendRecord(q, Kind::Snapshot, std::move(record), ++lines);
        }
    }
    q.waiting.clear();
    // All lines are handed over now; only reported can pull sentLines back.
    q.sentLines = q.lines.size();
    if (q.failed) {
        showMarks(q); // on their way again
    }
}

void MessageSender::sendRecord(Question& q, Kind kind, TQuestion record, std::size_t lines) {
    // Read before the record is moved into SendMsg.
    const std::int32_t request = record.FRequest;
    const std::uint64_t serial = q.serial;
    const std::uint64_t session = m_session;
    m_services.link.SendMsg(
        record, [post = m_mailbox.poster(), this, serial, kind, lines, session, request](SendOutcome outcome) {
            post([=, this] { reported(serial, kind, lines, session, outcome == SendOutcome::Written, request); });
        });
}

void MessageSender::reported(std::uint64_t serial, Kind kind, std::size_t lines, std::uint64_t session, bool delivered,
                             std::int32_t request) {
    Question* q = find(serial);
    if (q == nullptr) {
        return;
    }
    if (delivered) {
        if (kind == Kind::QuestionRecord) {
            q->question = Delivery::Delivered;
            q->questionRecord.FContext.clear(); // the picture form is not needed again
        } else {
            // Outcomes may arrive in any order; max keeps a count of 5 when an older snapshot
            // counting 4 reports later.
            q->deliveredLines = std::max(q->deliveredLines, lines);
        }
        // failed clears only once every line is known delivered.
        q->failed = q->failed && q->deliveredLines < q->lines.size();
        showMarks(*q);
        return;
    }
    m_services.log.addLog(
        QStringLiteral("[TfrmChat.btnSendClick] request %1 not sent; the line is marked").arg(request));
    // Reverted only while InFlight, so a failure reported after delivery does not send the
    // question record again.
    if (kind == Kind::QuestionRecord && q->question == Delivery::InFlight) {
        q->question = Delivery::Unsent;
    }
    // Pulling sentLines back to deliveredLines makes the next pump resend everything undelivered
    // as a snapshot.
    q->sentLines = std::min(q->sentLines, q->deliveredLines);
    q->failed = true;
    showMarks(*q);
    // A failure from an older session means the newer one is ready, so waiting for sessionReady
    // would never resend it.
    if (session < m_session) {
        pump(*q); // a newer connection is ready already
    }
}

LineMark MessageSender::markOf(const Question& q, std::size_t line) {
    if (line < q.deliveredLines) {
        return LineMark::Delivered;
    }
    // After a failure, a line handed over again is pending until it is known delivered.
    return q.failed && line >= q.sentLines ? LineMark::NotSent : LineMark::Pending;
}

void MessageSender::showMarks(const Question& q) {
    for (std::size_t i = 0; i < q.bubbles.size(); ++i) {
        m_markLine(q.bubbles[i], markOf(q, i));
    }
}

// Searches every question's bubbles; gives the question serial and the line index.
std::optional<std::pair<std::uint64_t, std::size_t>> MessageSender::lineOf(std::uint64_t bubble) const {
    for (const auto& [serial, q] : m_questions) {
        const auto it = std::find(q.bubbles.begin(), q.bubbles.end(), bubble);
        if (it != q.bubbles.end()) {
            return std::pair{serial, static_cast<std::size_t>(it - q.bubbles.begin())};
        }
    }
    return std::nullopt;
}

bool MessageSender::lineNotSent(std::uint64_t bubble) const {
    const auto line = lineOf(bubble);
    // The serial comes from lineOf, so it is in the map.
    return line && markOf(m_questions.at(line->first), line->second) == LineMark::NotSent;
}

// Returns true only when pump handed lines over again; a question still lacking its ID or picture
// returns false and stays NotSent.
bool MessageSender::resend(std::uint64_t bubble) {
    if (!lineNotSent(bubble)) {
        // Delivered, still pending, or on its way again: another copy would reach the server twice.
        return false;
    }
    Question& q = m_questions.at(lineOf(bubble)->first);
    m_services.log.addLog(QStringLiteral("[TfrmChat.mniResendClick] question %1 is sent again: %2 lines not delivered")
                              .arg(q.privateId.value_or(-1))
                              .arg(q.lines.size() - q.deliveredLines));
    const std::size_t sentBefore = q.sentLines;
    pump(q);
    return q.sentLines > sentBefore;
}

MessageSender::Question* MessageSender::find(std::uint64_t serial) {
    const auto it = m_questions.find(serial);
    return it == m_questions.end() ? nullptr : &it->second;
}

// The sum over all questions of lines not yet known delivered.
std::size_t MessageSender::undeliveredLines() const {
    std::size_t count = 0;
    for (const auto& [serial, q] : m_questions) {
        count += q.lines.size() - q.deliveredLines;
    }
    return count;
}

// The line is matched by private ID and exact text, the first equal line winning; its bubble is
// replaced so later marks reach the new one. A line this sender does not hold reads as Delivered.
LineMark MessageSender::lineShownAgain(std::int32_t privateId, const QString& line, std::uint64_t bubble) {
    for (auto& [serial, q] : m_questions) {
        if (q.privateId != privateId) {
            continue;
        }
        const auto it = std::find(q.lines.begin(), q.lines.end(), line);
        if (it == q.lines.end()) {
            continue;
        }
        const auto i = static_cast<std::size_t>(it - q.lines.begin());
        q.bubbles[i] = bubble;
        return markOf(q, i);
    }
    return LineMark::Delivered;
}

void MessageSender::finishBeforeClose() {
    // m_closing keeps a second call from starting a nested wait.
    if (m_closing || undeliveredLines() == 0) {
        return;
    }
    m_closing = true;
    m_services.log.addLog(
        QStringLiteral("[TfrmChat.FormClose] %1 lines are not yet known delivered; waiting up to %2 s for them")
            .arg(undeliveredLines())
            .arg(std::chrono::duration<double>(m_timing.closeWait).count()));
    for (auto& [serial, q] : m_questions) {
        q.pictureReady = true; // no longer worth waiting for
        pump(q);
    }
    QElapsedTimer waited;
    waited.start();
    // The local loop lets posted outcomes run while waiting; every 50 ms it checks whether all
    // lines are delivered or closeWait has passed.
    QEventLoop loop;
    QTimer check;
    check.setInterval(50);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (undeliveredLines() == 0 || waited.elapsed() >= m_timing.closeWait.count()) {
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    // Whatever is still undelivered after the wait is only logged.
    if (const std::size_t left = undeliveredLines(); left > 0) {
        m_services.log.addLog(
            QStringLiteral("[TfrmChat.FormClose] Error: %1 lines were not delivered before closing").arg(left));
    }
}

} // namespace pelmo
