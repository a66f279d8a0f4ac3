#pragma once

#include "common/LogSink.h"
#include "protocol/DispatchEffects.h"
#include "protocol/QuestionRegistry.h"
#include "protocol/ReceiveDispatcher.h"
#include "protocol/ServerLink.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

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
        std::chrono::milliseconds retryInterval{5000}; ///< least gap between attempts after a failure
        std::chrono::milliseconds retryCeiling{60000}; ///< the gap doubles up to this while failures go on
        std::chrono::milliseconds stableAfter{60000};  ///< a connection up this long resets the rhythm
        std::chrono::milliseconds writeStall{30000};   ///< a write without progress this long drops the link
        std::chrono::milliseconds closeGrace{1500};    ///< time the disconnect request gets when closing
        ServerLink::Resolver resolve;                  ///< name lookup; empty: the system's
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
    /// One tick of `tmrConnect`: starts an attempt once the next one is due.
    void tmrConnectTimer();
    /// Connected: drop the connection. Otherwise: start connecting (never blocks the caller).
    void btn_ConnectClick();
    /// Announces the departure in a fresh `currentQuestion` and stops the read loop.
    void btn_disconnectClick(TQuestion& currentQuestion);
    /// Sends rqPrivateId (the chat view is emptied first).
    bool btnRqPrivateIDClick();
    /// Sends rqClearKnowledge.
    bool btnRqClearClick();

    /// Puts the alert position in, encodes the record and hands it to the connection's outbox;
    /// never waits on the network. Returns false, after logging and reporting NotSent at once,
    /// when the record could not be handed over; otherwise `report` comes later from the link's
    /// thread (a record that does not go out is logged there).
    bool SendMsg(TQuestion& question, SendReport report = {}) override;
    void stopReadingAndDisconnect() override;
    void sessionReady() override;
    void setSessionReadyListener(const std::weak_ptr<const std::function<void()>>& listener) override;

    /// Closing: failures no longer reconnect.
    void setClosing();
    /// Stops the connect timer, closes the link and joins its threads; nothing is read or
    /// reconnected afterwards. Idempotent; the destructor does it too.
    void close();
    bool isConnected() const;
    bool isConnectTimerActive() const;

    float alertLeft = 0.0F;
    float alertTop = 0.0F;

private:
    bool sendNewRequest(std::int32_t request);
    void reconnectDue();

    Settings m_settings;
    QuestionRegistry& m_registry;
    DispatchEffects& m_effects;
    LogSink& m_log;
    ReceiveDispatcher m_dispatcher;
    QTimer m_tmrConnect;
    std::chrono::steady_clock::time_point m_timerDelay{};
    std::atomic<std::chrono::steady_clock::rep> m_reconnectAt{0}; ///< set by the reader before reconnectDue
    std::mutex m_listenerMutex;
    std::weak_ptr<const std::function<void()>> m_sessionReadyListener;
    std::unique_ptr<ServerLink> m_link;
};

} // namespace pelmo
