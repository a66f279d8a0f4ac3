#pragma once

#include <QString>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo::devserver {

class ServerLog;

/// Lines made only when the connection is ready to write them, so that a long list (the
/// knowledge of a work page) never waits in memory as a whole.
class LineSource {
public:
    virtual ~LineSource() = default;
    /// The next line without its line end; nullopt when there is none left.
    virtual std::optional<std::string> next() = 0;
    /// About how many bytes its lines will take, line ends included. They count against the
    /// outbox limit until written, as if they waited already: a client that asks for them again
    /// and again without reading is dropped as soon as one that piles up finished lines.
    virtual std::size_t promisedBytes() const = 0;
};

/// One client connection: reads LF-terminated lines (a CR before the LF removed) and writes
/// whole lines in order. Everything runs on the io_context's one thread.
///
/// A line longer than the limit is refused: the connection is closed, so memory never holds more
/// than one line of the limit per client. What waits to go out is bounded too: a client that does
/// not take its lines is dropped, with a log line, once they pass the outbox limit.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    struct Handlers {
        /// One received line, without its line end. Not called after finish() or close().
        std::function<void(ClientSession&, std::string_view line)> line;
        /// The connection is gone; called once.
        std::function<void(ClientSession&)> closed;
    };

    ClientSession(asio::ip::tcp::socket socket, int number, std::size_t maxLineBytes, std::size_t maxOutboxBytes,
                  ServerLog& log, Handlers handlers);

    /// Starts reading. Call once, on a session owned by a shared_ptr.
    void start();

    /// Queues `line` + CR LF behind every line queued before. When the bytes waiting to go out
    /// (the line being written included) would pass the outbox limit, the connection is closed
    /// instead, with a log line; a line that finds nothing waiting is taken whatever its size.
    void send(std::string line);
    /// Queues the lines of `source`, made one at a time when their turn comes; the same limit,
    /// with the source's promised bytes.
    void send(std::unique_ptr<LineSource> source);

    /// Bytes waiting to go out, the line being written included.
    std::size_t outboxBytes() const { return m_outboxBytes; }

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
    struct Outgoing {
        std::string line;                   ///< with its line end; unused when source is set
        std::unique_ptr<LineSource> source; ///< lines still to be made
        std::size_t bytes = 0;              ///< what the entry still counts against the limit
    };

    void readNext();
    /// False, with the connection closed, when `bytes` more would pass the outbox limit.
    bool admit(std::size_t bytes);
    void queue(Outgoing entry);
    void writeNext();
    void closeSendingSide();

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_finishTimer;
    int m_number;
    std::size_t m_maxLineBytes;
    std::size_t m_maxOutboxBytes;
    ServerLog& m_log;
    Handlers m_handlers;
    QString m_peer;
    std::string m_buffer;
    std::deque<Outgoing> m_outbox;
    std::string m_writingLine; ///< the line under way; async_write reads it until its handler runs
    std::size_t m_outboxBytes = 0;
    bool m_writing = false;
    bool m_finishing = false;
    bool m_closed = false;
};

} // namespace pelmo::devserver
