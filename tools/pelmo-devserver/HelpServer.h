#pragma once

#include "ServerScript.h"
#include "protocol/TQuestion.h"

#include <QString>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace pelmo::devserver {

class ClientSession;
class KnowledgeStore;
class ServerLog;

struct HelpServerSettings {
    asio::ip::tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), 30010};
    /// Sent with every version check; the client answers only when it equals its own version.
    QString expectedVersion;
    /// Answers every chat line of a client by itself, after `autoAnswerDelay`.
    bool autoAnswer = false;
    std::chrono::milliseconds autoAnswerDelay{1000};
    /// Longest line accepted from a client; a longer one closes its connection.
    std::size_t maxLineBytes = std::size_t{64} * 1024 * 1024;
    /// Most bytes that may wait to go out to one client; a client that lets more pile up is dropped.
    std::size_t maxOutboxBytes = std::size_t{256} * 1024 * 1024;
    ServerScript script;
};

/// The demo help server: speaks the client's line protocol with any number of clients on the
/// io_context's one thread, keeps questions and conversations in the store and sends them back
/// as knowledge. A bad record from one client is logged and skipped; it never ends the server
/// or another client's connection.
class HelpServer {
public:
    /// Binds and listens at once; throws asio::system_error when the address cannot be used.
    HelpServer(asio::io_context& io, KnowledgeStore& store, ServerLog& log, HelpServerSettings settings);
    ~HelpServer();
    HelpServer(const HelpServer&) = delete;
    HelpServer& operator=(const HelpServer&) = delete;
    HelpServer(HelpServer&&) = delete;
    HelpServer& operator=(HelpServer&&) = delete;

    /// The port actually listened on (the chosen one when the settings asked for port 0).
    std::uint16_t port() const;

    /// Starts accepting connections.
    void start();
    /// Stops accepting and closes every connection.
    void stop();

    /// An answer of the help desk to question `privateId`: appended to its stored conversation
    /// (as stored at that moment, also by another server on the same file), stored, and sent as
    /// rqAnswer to the client that asked, when it is still connected.
    /// False, with the reason logged, when there is no conversation to answer.
    bool answer(std::int32_t privateId, const QString& text);

private:
    void accept();
    void onConnected(const std::shared_ptr<ClientSession>& session);
    void onLine(ClientSession& session, std::string_view line);
    void onClosed(ClientSession& session);

    void dispatch(ClientSession& session, const TQuestion& record);
    void onVersionOk(ClientSession& session, const TQuestion& record);
    void onPrivateIdRequest(ClientSession& session);
    void onNewQuestion(ClientSession& session, const TQuestion& record);
    void onChat(ClientSession& session, const TQuestion& record);
    void onDisconnect(ClientSession& session, const TQuestion& record);

    void send(ClientSession& session, const TQuestion& record);
    void runScript(ClientSession& session, std::optional<std::int32_t> code, std::int32_t privateId);
    void scheduleAutoAnswer(std::int32_t privateId);
    /// False, with the reason logged, for an ID this server never handed out.
    bool checkIssued(ClientSession& session, const TQuestion& record);

    asio::io_context& m_io;
    KnowledgeStore& m_store;
    ServerLog& m_log;
    HelpServerSettings m_settings;
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_acceptRetry;
    std::set<std::shared_ptr<ClientSession>> m_sessions;
    /// The connection each question came from, where its answers go.
    std::map<std::int32_t, std::weak_ptr<ClientSession>> m_askers;
    /// Automatic answers waiting for their moment, by a running number.
    std::map<std::uint64_t, asio::steady_timer> m_pendingAnswers;
    std::uint64_t m_answerCount = 0;
    int m_connections = 0;
    bool m_stopped = false;
};

} // namespace pelmo::devserver
