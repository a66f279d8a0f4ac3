#pragma once

#include "common/LogSink.h"
#include "protocol/DispatchEffects.h"
#include "protocol/QuestionRegistry.h"
#include "protocol/ReceiveDispatcher.h"
#include "protocol/ServerLink.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace pelmo {

/// The main window's side of the help-server session: the connect timer, the send routine, the
/// connection buttons and the reader with its dispatcher. Lives on the UI thread.
class ServerConnection final : public QObject, public LinkControl {
    Q_OBJECT
public:
    struct Settings {
        ServerEndpoint endpoint;
        QString ownVersion; ///< the client's own version text, compared with rqVersionCheck
        std::function<QString(const QString&)> lastChatLine;
        std::chrono::milliseconds retryInterval{5000};
    };

    ServerConnection(Settings settings, QuestionRegistry& registry, DispatchEffects& effects, LogSink& log,
                     QObject* parent = nullptr);
    ~ServerConnection() override;
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;
    ServerConnection(ServerConnection&&) = delete;
    ServerConnection& operator=(ServerConnection&&) = delete;

    /// Enables the connect timer (when the main window is first shown).
    void enableConnectTimer();
    /// One tick of `tmrConnect`: starts an attempt when the retry delay has passed.
    void tmrConnectTimer();
    /// Connected: drop the connection. Otherwise: start connecting (never blocks the caller).
    void btn_ConnectClick();
    /// Announces the departure in a fresh `currentQuestion` and stops the read loop.
    void btn_disconnectClick(TQuestion& currentQuestion);
    /// Sends rqPrivateId (the chat view is emptied first).
    bool btnRqPrivateIDClick();
    /// Sends rqClearKnowledge.
    bool btnRqClearClick();

    /// Puts the alert position in, encodes and sends one line. Returns false when the record
    /// could not be sent; the failure is in the session log.
    bool SendMsg(TQuestion& question, SendReport report = {}) override;
    void stopReadingAndDisconnect() override;

    /// Closing: failures no longer reconnect.
    void setClosing();
    bool isConnected() const;
    bool isConnectTimerActive() const;

    float alertLeft = 0.0F;
    float alertTop = 0.0F;

private:
    bool sendNewRequest(std::int32_t request);
    void attemptFailed();

    Settings m_settings;
    QuestionRegistry& m_registry;
    DispatchEffects& m_effects;
    LogSink& m_log;
    ReceiveDispatcher m_dispatcher;
    QTimer m_tmrConnect;
    std::chrono::steady_clock::time_point m_timerDelay{};
    std::unique_ptr<ServerLink> m_link;
};

} // namespace pelmo
