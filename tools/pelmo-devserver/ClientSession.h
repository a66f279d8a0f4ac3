#pragma once

#include <QString>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pelmo::devserver {

class ServerLog;

/// One client connection: reads LF-terminated lines (a CR before the LF removed) and writes
/// whole lines in order. Everything runs on the io_context's one thread.
///
/// A line longer than the limit is refused: the connection is closed, so memory never holds more
/// than one line of the limit per client.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    struct Handlers {
        /// One received line, without its line end. Not called after finish() or close().
        std::function<void(ClientSession&, std::string_view line)> line;
        /// The connection is gone; called once.
        std::function<void(ClientSession&)> closed;
    };

    ClientSession(asio::ip::tcp::socket socket, int number, std::size_t maxLineBytes, ServerLog& log,
                  Handlers handlers);

    /// Starts reading. Call once, on a session owned by a shared_ptr.
    void start();

    /// Queues `line` + CR LF behind every line queued before.
    void send(std::string line);

    /// After the queued lines are out, closes the sending side and waits (at most a few
    /// seconds) for the client to close: the client reads everything sent before it goes.
    void finish();

    /// Closes at once; queued lines are dropped.
    void close();

    /// False once the connection is closed or closing: lines sent now are dropped.
    bool isOpen() const { return !m_closed && !m_finishing; }

    /// Connection number for the log, counted from 1 in the order of acceptance.
    int number() const { return m_number; }
    QString peer() const { return m_peer; }

    /// The private ID handed out with the version check, and the work page the client named.
    std::int32_t connectionId = 0;
    QString workPage;

private:
    void readNext();
    void writeNext();
    void closeSendingSide();

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_finishTimer;
    int m_number;
    std::size_t m_maxLineBytes;
    ServerLog& m_log;
    Handlers m_handlers;
    QString m_peer;
    std::string m_buffer;
    std::deque<std::string> m_outbox;
    bool m_writing = false;
    bool m_finishing = false;
    bool m_closed = false;
};

} // namespace pelmo::devserver
