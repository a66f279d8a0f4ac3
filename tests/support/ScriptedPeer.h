#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pelmo::test {

/// A help-server stand-in on loopback: accepts connections, sends scripted bytes and records
/// every line it receives (with its line end) from the current connection.
class ScriptedPeer {
public:
    /// Listens on 127.0.0.1 at `port` (0: any free port).
    explicit ScriptedPeer(std::uint16_t port = 0);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t port() const { return m_port; }

    /// Closes the listening socket, so that connection attempts are refused; `listen` reopens it.
    void stopListening();
    void listen();

    int acceptCount() const;

    /// Sends raw bytes on the current connection.
    void send(std::string bytes);
    /// Closes the current connection from the server's side.
    void closeConnection();
    /// Resets the current connection (RST): what the client wrote and the peer did not take is lost.
    void resetConnection();
    /// While on, received lines are thrown away unread, as by a server that stopped reading;
    /// they are only counted.
    void setDiscarding(bool on);
    int discardedLines() const;
    /// True while the current connection has not been closed by the client.
    bool clientConnected() const;

    /// The next received line (including its CR LF), or nothing when none arrives in time.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout);

private:
    void accept();
    void read(std::shared_ptr<asio::ip::tcp::socket> socket);
    template <class F>
    void runOnIo(F&& f);

    asio::io_context m_io;
    std::optional<asio::ip::tcp::acceptor> m_acceptor;
    std::shared_ptr<asio::ip::tcp::socket> m_connection;
    std::string m_buffer;
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    int m_accepts = 0;
    bool m_discarding = false;
    int m_discarded = 0;
    bool m_clientConnected = false;

    std::thread m_thread;
};

} // namespace pelmo::test
