#include "protocol/ServerConnection.h"

#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QMetaObject>

namespace pelmo {

ServerConnection::ServerConnection(Settings settings, QuestionRegistry& registry, DispatchEffects& effects,
                                   LogSink& log, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_registry(registry), m_effects(effects), m_log(log),
      m_dispatcher(registry, effects, *this, log, m_settings.ownVersion, m_settings.lastChatLine) {
    m_tmrConnect.setObjectName(QStringLiteral("tmrConnect"));
    m_tmrConnect.setInterval(100);
    connect(&m_tmrConnect, &QTimer::timeout, this, &ServerConnection::tmrConnectTimer);
    m_link = std::make_unique<ServerLink>(
        m_settings.endpoint, log,
        ServerLink::Handlers{
            [this](std::string_view line) { m_dispatcher.handleLine(line); },
            [this] { QMetaObject::invokeMethod(this, &ServerConnection::attemptFailed, Qt::QueuedConnection); },
        });
}

ServerConnection::~ServerConnection() {
    m_tmrConnect.stop();
    m_link.reset(); // joins the reader before the dispatcher goes
}

void ServerConnection::enableConnectTimer() { m_tmrConnect.start(); }

void ServerConnection::tmrConnectTimer() {
    const auto now = std::chrono::steady_clock::now();
    if (now <= m_timerDelay) {
        return;
    }
    m_timerDelay = now + m_settings.retryInterval;
    m_tmrConnect.stop();
    if (!m_link->startConnecting()) {
        m_tmrConnect.start(); // a reader is still finishing; try on a later tick
    }
}

void ServerConnection::attemptFailed() {
    // Also after a failed reconnection inside the read loop: keep trying at the timer's rhythm.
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
    m_link->stopReading();
    currentQuestion = TQuestion{};
    currentQuestion.FRequest = rqDisconnect;
    currentQuestion.SetPrivateID(m_registry.currentPrivateId());
    SendMsg(currentQuestion);
}

bool ServerConnection::btnRqPrivateIDClick() {
    m_effects.clearChatView();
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
    QString error;
    const bool sent = m_link->sendLine(encodeQuestion(question), &error);
    if (!sent) {
        m_log.addLog(
            QStringLiteral("[TfrmMain.SendMsg] Error: request %1 not sent: %2").arg(question.FRequest).arg(error));
    }
    if (report) {
        report(sent ? SendOutcome::Written : SendOutcome::NotSent);
    }
    return sent;
}

void ServerConnection::stopReadingAndDisconnect() { m_link->stopReadingAndDisconnect(); }

void ServerConnection::setClosing() { m_link->setClosing(); }
bool ServerConnection::isConnected() const { return m_link->isConnected(); }
bool ServerConnection::isConnectTimerActive() const { return m_tmrConnect.isActive(); }

} // namespace pelmo
