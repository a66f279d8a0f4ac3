/*
 * Accepts TCP connections, wraps each in a ClientSession and routes each decoded request line to a
 * handler by its request code. m_sessions owns every session from onConnected until its closed
 * handler runs; m_askers holds only weak pointers, so an answer reaches the asking connection only
 * while it lives. Each new connection gets a private ID and a version check; the client's
 * version-ok reply starts its knowledge feed, and questions and chat snapshots go to the store, a
 * snapshot merged with the stored conversation so answers already stored stay. After each received
 * line, and on connect, the script may send further lines, and automatic answers wait on timers in
 * m_pendingAnswers.
 */
#include "HelpServer.h"

#include "ChatContentEdit.h"
#include "ClientSession.h"
#include "KnowledgeFeed.h"
#include "KnowledgeStore.h"
#include "ServerLog.h"
#include "chat/ChatContent.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QDateTime>
#include <asio/steady_timer.hpp>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace pelmo::devserver {
namespace {

const QString kAnswerAuthor = QStringLiteral("상담원");
const QString kAutoAnswerText = QStringLiteral(
    "안녕하세요, 상담원입니다. 문의 주셔서 감사합니다. 말씀하신 부분을 확인하고 있으니 잠시만 기다려 주세요.");

// rqKnowledge and rqKnowledge2 share one name, and codes not listed read "request"; describe()
// shows the number beside the name, which tells them apart.
QString requestName(std::int32_t code) {
    switch (code) {
    case rqChat: return QStringLiteral("rqChat");
    case rqAnswer: return QStringLiteral("rqAnswer");
    case rqApply: return QStringLiteral("rqApply");
    case rqAssign: return QStringLiteral("rqAssign");
    case rqRelease: return QStringLiteral("rqRelease");
    case rqNewQuestion: return QStringLiteral("rqNewQuestion");
    case rqClearKnowledge: return QStringLiteral("rqClearKnowledge");
    case rqBitmap: return QStringLiteral("rqBitmap");
    case rqDisconnect: return QStringLiteral("rqDisconnect");
    case rqDisconnectRelease: return QStringLiteral("rqDisconnectRelease");
    case rqVersionCheck: return QStringLiteral("rqVersionCheck");
    case rqKnowledge:
    case rqKnowledge2: return QStringLiteral("rqKnowledge");
    case rqKnowledgeEnd: return QStringLiteral("rqKnowledgeEnd");
    case rqVersionOk: return QStringLiteral("rqVersionOk");
    case rqPrivateId: return QStringLiteral("rqPrivateId");
    default: return QStringLiteral("request");
    }
}

QString describe(const TQuestion& record) {
    return QStringLiteral("%1 (%2) privateID %3")
        .arg(requestName(record.FRequest))
        .arg(record.FRequest)
        .arg(record.FPrivateID);
}

// Only the request code and private ID are set; every other field keeps TQuestion's default.
TQuestion request(std::int32_t code, std::int32_t privateId) {
    TQuestion record;
    record.FRequest = code;
    record.FPrivateID = privateId;
    return record;
}

} // namespace

// m_acceptor is built from m_settings.endpoint, which works only because m_settings is declared
// before m_acceptor in the class and so is set first.
HelpServer::HelpServer(asio::io_context& io, KnowledgeStore& store, ServerLog& log, HelpServerSettings settings)
    : m_io(io), m_store(store), m_log(log), m_settings(std::move(settings)), m_acceptor(io, m_settings.endpoint),
      m_acceptRetry(io) {}

HelpServer::~HelpServer() {
    try {
        stop();
    } catch (...) {
        // Nothing is left to tell at this point: a timer that fails to cancel goes with the server.
    }
}

// The throwing overload of local_endpoint is used, so after stop() has closed the acceptor this
// throws asio::system_error.
std::uint16_t HelpServer::port() const { return m_acceptor.local_endpoint().port(); }

void HelpServer::start() { accept(); }

void HelpServer::stop() {
    // The destructor calls stop() again after any explicit stop; m_stopped makes the second call
    // do nothing.
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    asio::error_code ignored;
    m_acceptor.close(ignored);
    // A pending retry wait then completes with an error and does not call accept().
    m_acceptRetry.cancel();
    // close() reports back through onClosed, which changes the set.
    const auto sessions = m_sessions;
    for (const auto& session : sessions) {
        session->close();
    }
    // Destroying the timers cancels their waits, so each auto-answer handler gets an error and
    // returns without answering.
    m_pendingAnswers.clear();
}

void HelpServer::accept() {
    m_acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        // Closing the acceptor in stop() completes the pending accept with an error; this check
        // returns before it is logged or retried.
        if (m_stopped) {
            return;
        }
        if (ec) {
            // Out of descriptors and the like: try again a little later instead of spinning.
            m_log.write(QStringLiteral("accept failed: %1").arg(QString::fromStdString(ec.message())));
            m_acceptRetry.expires_after(std::chrono::seconds(1));
            m_acceptRetry.async_wait([this](const asio::error_code& waited) {
                if (!waited && !m_stopped) {
                    accept();
                }
            });
            return;
        }
        // Connections are numbered from 1 by ++m_connections; the handlers capture this, and
        // stop() closes every session before the server goes.
        auto session = std::make_shared<ClientSession>(
            std::move(socket), ++m_connections, m_settings.maxLineBytes, m_settings.maxOutboxBytes, m_log,
            ClientSession::Handlers{[this](ClientSession& s, std::string_view line) { onLine(s, line); },
                                    [this](ClientSession& s) { onClosed(s); }});
        onConnected(session);
        accept();
    });
}

void HelpServer::onConnected(const std::shared_ptr<ClientSession>& session) {
    m_sessions.insert(session);
    m_log.write(QStringLiteral("#%1 connected from %2").arg(session->number()).arg(session->peer()));
    // Reading starts before the private ID is set, but on the one thread no line can be handled
    // before this function returns.
    session->start();
    try {
        session->connectionId = m_store.newPrivateId();
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("#%1 no private ID to give: %2").arg(session->number()).arg(e.what()));
        // close() calls onClosed, which removes the session from m_sessions; the pending read
        // handler still holds it and sees it closed.
        session->close();
        return;
    }
    TQuestion check = request(rqVersionCheck, session->connectionId);
    check.FFileVersion = m_settings.expectedVersion;
    send(*session, check);
    // No request code selects the script lines meant for a new connection.
    runScript(*session, std::nullopt, session->connectionId);
}

void HelpServer::onClosed(ClientSession& session) {
    m_log.write(QStringLiteral("#%1 closed").arg(session.number()));
    m_sessions.erase(session.shared_from_this());
}

void HelpServer::onLine(ClientSession& session, std::string_view line) {
    TQuestion record;
    try {
        record = decodeQuestion(line);
    } catch (const WireDecodeError& e) {
        // The line is skipped; the connection stays, so one bad line costs the client nothing else.
        m_log.write(QStringLiteral("#%1 bad line (%2 bytes) skipped: %3; it begins: %4")
                        .arg(session.number())
                        .arg(line.size())
                        .arg(e.what())
                        .arg(printablePrefix(line)));
        return;
    }
    m_log.write(
        QStringLiteral("#%1 received %2, %3 bytes").arg(session.number()).arg(describe(record)).arg(line.size()));
    try {
        dispatch(session, record);
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("#%1 %2 refused: %3").arg(session.number()).arg(describe(record)).arg(e.what()));
    }
    // The script runs even when the record was refused or ignored, using the code and private ID
    // it carried.
    runScript(session, record.FRequest, record.FPrivateID);
}

void HelpServer::dispatch(ClientSession& session, const TQuestion& record) {
    switch (record.FRequest) {
    case rqVersionOk: onVersionOk(session, record); break;
    case rqPrivateId: onPrivateIdRequest(session); break;
    case rqNewQuestion: onNewQuestion(session, record); break;
    case rqChat: onChat(session, record); break;
    case rqDisconnect: onDisconnect(session, record); break;
    default:
        m_log.write(QStringLiteral("#%1 %2 ignored: the demo server has nothing to do for it")
                        .arg(session.number())
                        .arg(describe(record)));
    }
}

void HelpServer::onVersionOk(ClientSession& session, const TQuestion& record) {
    // The work page is kept on the session; the knowledge list is taken now, but KnowledgeFeed
    // makes its lines only as the connection writes them.
    session.workPage = record.FWorkPage;
    session.send(std::make_unique<KnowledgeFeed>(m_store, m_log, session.number(), session.workPage,
                                                 m_store.knowledgeList(session.workPage)));
}

void HelpServer::onPrivateIdRequest(ClientSession& session) {
    send(session, request(rqPrivateId, m_store.newPrivateId()));
}

bool HelpServer::checkIssued(ClientSession& session, const TQuestion& record) {
    if (m_store.wasIssued(record.FPrivateID)) {
        return true;
    }
    // A made-up ID could collide with one handed out later and mix two questions.
    m_log.write(QStringLiteral("#%1 %2 refused: this server never handed out that private ID")
                    .arg(session.number())
                    .arg(describe(record)));
    return false;
}

void HelpServer::onNewQuestion(ClientSession& session, const TQuestion& record) {
    if (!checkIssued(session, record)) {
        return;
    }
    // The content is checked before storing; a question that does not read throws here, is logged
    // by onLine, and is neither stored nor tied to this session.
    checkQuestionContent(record.FContext);
    m_store.storeQuestion(record);
    // A later question or chat with the same ID from another connection moves its answers there.
    m_askers[record.FPrivateID] = session.weak_from_this();
    m_log.write(QStringLiteral("#%1 question %2 stored: work page \"%3\", picture \"%4\"")
                    .arg(session.number())
                    .arg(record.FPrivateID)
                    .arg(printableText(record.FWorkPage), printableText(record.FBgSvFlNm)));
}

void HelpServer::onChat(ClientSession& session, const TQuestion& record) {
    if (!checkIssued(session, record)) {
        return;
    }
    // The last line is taken from the client's snapshot as sent, before any merge.
    const QString last = GetLastMsg(record.FContext);
    // An answer stored after the client wrote this snapshot is not in it; it must not be lost.
    const std::optional<TQuestion> stored =
        m_store.changeConversation(record.FPrivateID, [&record](const std::optional<TQuestion>& before) {
            TQuestion merged = record;
            // With a stored conversation the two are merged; otherwise the snapshot is offered as
            // it came.
            if (before) {
                merged.FContext = mergeConversation(before->FContext, record.FContext);
            }
            return std::optional<TQuestion>(std::move(merged));
        });
    if (!stored) {
        m_log.write(QStringLiteral("#%1 chat for question %2 refused: the question itself (rqNewQuestion) never came")
                        .arg(session.number())
                        .arg(record.FPrivateID));
        return;
    }
    m_askers[record.FPrivateID] = session.weak_from_this();
    const ChatLineParts parts = SplitChatLine(last);
    m_log.write(QStringLiteral("#%1 question %2, %3: %4   (answer: %2 <text>)")
                    .arg(session.number())
                    .arg(record.FPrivateID)
                    .arg(printableText(parts.author), printableText(parts.text)));
    // A stored context that differs from the snapshot gained stored lines; e.g. 6 lines after the
    // merge against 5 in the snapshot logs 1.
    if (stored->FContext != record.FContext) {
        m_log.write(QStringLiteral("#%1 question %2: %3 stored lines the client had not seen yet kept after its line")
                        .arg(session.number())
                        .arg(record.FPrivateID)
                        .arg(ContextToChatLines(stored->FContext).size() - ContextToChatLines(record.FContext).size()));
    }
    // Only a last line beginning with 'u' is answered; the server's own lines begin with "a", so
    // an answer never schedules another.
    if (m_settings.autoAnswer && last.startsWith(u'u')) {
        scheduleAutoAnswer(record.FPrivateID);
    }
}

void HelpServer::onDisconnect(ClientSession& session, const TQuestion& record) {
    send(session, request(rqDisconnect, record.FPrivateID));
    // The echo is queued before finish(), so it goes out before the sending side closes.
    session.finish();
}

void HelpServer::scheduleAutoAnswer(std::int32_t privateId) {
    // Keys come from a running count, so several answers waiting for one question each keep their
    // own timer.
    const std::uint64_t key = ++m_answerCount;
    auto [slot, inserted] = m_pendingAnswers.try_emplace(key, m_io, m_settings.autoAnswerDelay);
    slot->second.async_wait([this, key, privateId](const asio::error_code& ec) {
        if (ec) {
            return; // cancelled: the server is stopping
        }
        // The timer is removed from the map before answering, so m_pendingAnswers holds only waits
        // still to come.
        m_pendingAnswers.erase(key);
        answer(privateId, kAutoAnswerText);
    });
}

bool HelpServer::answer(std::int32_t privateId, const QString& text) {
    // The stamp is taken once, before the store is read, so the line does not change inside the
    // store call.
    const QString line = answerLine(kAnswerAuthor, text, QDateTime::currentDateTime());
    std::optional<TQuestion> conversation;
    try {
        conversation = m_store.changeConversation(privateId, [&line](const std::optional<TQuestion>& before) {
            std::optional<TQuestion> after = before;
            // With no stored conversation the result stays empty, which is reported below as
            // nothing to answer.
            if (after) {
                after->FRequest = rqAnswer;
                after->FWriter = QStringLiteral("a") + kAnswerAuthor;
                after->FContext = appendChatLine(before->FContext, line);
                after->FFirstTime = false;
            }
            return after;
        });
    } catch (const std::exception& e) {
        // A stored context that appendChatLine cannot read ends here, with nothing stored.
        m_log.write(QStringLiteral("no answer for %1: %2").arg(privateId).arg(e.what()));
        return false;
    }
    if (!conversation) {
        m_log.write(
            QStringLiteral("no answer for %1: no question with a chat line has that private ID").arg(privateId));
        return false;
    }
    const auto asker = m_askers.find(privateId);
    // A weak pointer whose session is gone locks to null; a session that is finishing counts as
    // not connected, and the answer stays stored only.
    const std::shared_ptr<ClientSession> session = asker != m_askers.end() ? asker->second.lock() : nullptr;
    if (session == nullptr || !session->isOpen()) {
        m_log.write(QStringLiteral("answer to %1 stored; the client that asked is not connected").arg(privateId));
        return true;
    }
    send(*session, *conversation);
    return true;
}

void HelpServer::send(ClientSession& session, const TQuestion& record) {
    session.send(encodeQuestion(record));
    // session.send may have closed the connection for passing the outbox limit; then nothing is
    // logged as sent.
    if (session.isOpen()) {
        m_log.write(QStringLiteral("#%1 sent %2").arg(session.number()).arg(describe(record)));
    }
}
void HelpServer::runScript(ClientSession& session, std::optional<std::int32_t> code, std::int32_t privateId) {
    for (std::string& line : m_settings.script.linesFor(code, privateId)) {
        m_log.write(QStringLiteral("#%1 script sends %2 bytes: %3")
                        .arg(session.number())
                        .arg(line.size())
                        .arg(printablePrefix(line)));
        // Script lines go out as they are, not encoded as records; each is moved out of the list
        // linesFor returned.
        session.send(std::move(line));
    }
}

} // namespace pelmo::devserver
