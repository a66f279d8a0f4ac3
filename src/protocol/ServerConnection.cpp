/*
 * Ties the UI thread to a ServerLink. The link's reader thread hands each received line to the
 * ReceiveDispatcher. When the link asks for a reconnection, it stores the earliest retry time in
 * an atomic and queues reconnectDue onto this object's thread. reconnectDue starts the 100 ms
 * connect timer, whose ticks wait for that time and then ask the link to connect. SendMsg stamps
 * the alert position, encodes a record and hands it to the link's outbox without blocking.
 */
#include "protocol/ServerConnection.h"

#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QMetaObject>

namespace pelmo {

// The member order builds m_settings before m_dispatcher, which reads it; this object is the
// dispatcher's LinkControl for replies.
ServerConnection::ServerConnection(Settings settings, QuestionRegistry& registry, DispatchEffects& effects,
                                   LogSink& log, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_registry(registry), m_effects(effects), m_log(log),
      m_dispatcher(registry, effects, *this, log, m_settings.ownVersion, m_settings.lastChatLine) {
    m_tmrConnect.setObjectName(QStringLiteral("tmrConnect"));
    // A short interval: each tick only compares the clock with m_timerDelay, so an attempt starts
    // at most about 100 ms after it is due.
    m_tmrConnect.setInterval(100);
    connect(&m_tmrConnect, &QTimer::timeout, this, &ServerConnection::tmrConnectTimer);
    ServerLink::Timing timing;
    timing.pacing = {m_settings.retryInterval, m_settings.retryCeiling, m_settings.stableAfter};
    timing.writeStall = m_settings.writeStall;
    timing.closeGrace = m_settings.closeGrace;
    m_link = std::make_unique<ServerLink>(m_settings.endpoint, log,
                                          ServerLink::Handlers{
                                              [this](std::string_view line) { m_dispatcher.handleLine(line); },
                                              [this](std::chrono::steady_clock::time_point notBefore) {
                                                  // Runs on the reader thread: the time crosses
                                                  // threads as a raw tick count in an atomic, and the
                                                  // queued call makes reconnectDue run on this
                                                  // object's thread.
                                                  m_reconnectAt = notBefore.time_since_epoch().count();
                                                  QMetaObject::invokeMethod(this, &ServerConnection::reconnectDue,
                                                                            Qt::QueuedConnection);
                                              },
                                          },
                                          timing, m_settings.resolve);
}

ServerConnection::~ServerConnection() {
    // Closing joins the reader first, so no handler can reach the dispatcher or the timer while
    // members are destroyed.
    close();
    m_link.reset();
}

void ServerConnection::close() {
    m_tmrConnect.stop();
    // The reader may still send (a version reply) while it is being stopped: the link must stay
    // in place until it has been joined, before the dispatcher goes.
    m_link->close();
}

void ServerConnection::enableConnectTimer() { m_tmrConnect.start(); }

void ServerConnection::tmrConnectTimer() {
    if (std::chrono::steady_clock::now() < m_timerDelay) {
        return;
    }
    m_tmrConnect.stop();
    if (!m_link->startConnecting()) {
        m_tmrConnect.start(); // a reader is still finishing; try on a later tick
    }
}

void ServerConnection::reconnectDue() {
    // The link paces its attempts; the timer waits for the one that is due.
    m_timerDelay = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_reconnectAt.load()));
    // A connection made meanwhile, for example through the connect button, leaves the timer
    // stopped.
    if (!m_link->isConnected()) {
        m_tmrConnect.start();
    }
}

void ServerConnection::btn_ConnectClick() {
    if (m_link->isConnected()) {
        m_link->disconnect();
    } else {
        m_link->startConnecting();
    }
}

void ServerConnection::btn_disconnectClick(TQuestion& currentQuestion) {
    // Only sets the stop flag: the reader keeps its socket until its next read returns, and when
    // it ends by request it drains the outbox for the close grace, giving the rqDisconnect sent
    // below its chance to go out.
    m_link->stopReading();
    currentQuestion = TQuestion{};
    currentQuestion.FRequest = rqDisconnect;
    currentQuestion.SetPrivateID(m_registry.currentPrivateId());
    SendMsg(currentQuestion);
}

bool ServerConnection::btnRqPrivateIDClick() {
    m_effects.clearChatView();
    m_registry.idRequests().requested(); // asked again on the next connection if this one fails
    return sendNewRequest(rqPrivateId);
}

bool ServerConnection::btnRqClearClick() { return sendNewRequest(rqClearKnowledge); }

bool ServerConnection::sendNewRequest(std::int32_t request) {
    TQuestion question;
    question.clear();
    question.FRequest = request;
    return SendMsg(question);
}

bool ServerConnection::SendMsg(TQuestion& question, SendReport report) {
    question.FAlertLeft = alertLeft;
    question.FAlertTop = alertTop;
    const std::int32_t request = question.FRequest;
    LogSink& log = m_log;
    const auto notSent = [&log, request](const QString& reason) {
        log.addLog(QStringLiteral("[TfrmMain.SendMsg] Error: request %1 not sent: %2").arg(request).arg(reason));
    };
    // The report is shared: the link calls its copy, or the record was never handed over.
    auto shared = std::make_shared<SendReport>(std::move(report));
    const bool handedOver =
        m_link->send(encodeQuestion(question), [shared, notSent](bool written, const QString& reason) {
            if (!written) {
                notSent(reason);
            }
            if (*shared) {
                (*shared)(written ? SendOutcome::Written : SendOutcome::NotSent);
            }
        });
    if (!handedOver) {
        notSent(m_link->isConnected() ? QStringLiteral("the outbox is full")
                                      : QStringLiteral("not connected to the server"));
        if (*shared) {
            (*shared)(SendOutcome::NotSent);
        }
    }
    return handedOver;
}

void ServerConnection::stopReadingAndDisconnect() { m_link->stopReadingAndDisconnect(); }

void ServerConnection::sessionReady() {
    // The mutex is held while the listener runs, so once setSessionReadyListener returns, a
    // replaced listener is never called; a listener that has expired is skipped.
    const std::lock_guard lock(m_listenerMutex);
    if (const auto listener = m_sessionReadyListener.lock()) {
        (*listener)();
    }
}

void ServerConnection::setSessionReadyListener(const std::weak_ptr<const std::function<void()>>& listener) {
    const std::lock_guard lock(m_listenerMutex);
    m_sessionReadyListener = listener;
}

void ServerConnection::setClosing() { m_link->setClosing(); }
bool ServerConnection::isConnected() const { return m_link->isConnected(); }
bool ServerConnection::isConnectTimerActive() const { return m_tmrConnect.isActive(); }

} // namespace pelmo
