#pragma once

#include "common/LogSink.h"
#include "protocol/Outbox.h"
#include "protocol/ReconnectPacing.h"
#include "protocol/ServerEndpoint.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmo {

/// The longest line accepted from the server, without its line end. Far above any real message
/// (a question with its picture is a few megabytes); a longer line is refused as a bad line.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

/// Raised by the reader for a line longer than kMaxLineBytes.
class LineLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The TCP connection to the help server, its reader thread and its ordered outbox. Name
/// resolution, connecting, reading, writing and reconnecting all happen on the link's own
/// threads, never on the caller's.
///
/// The reader takes one line at a time (LF-terminated, a CR before it removed, at most
/// kMaxLineBytes), logs it and hands it to the line handler. When a line cannot be read or
/// handled and the link is not closing, the connection is dropped and a new one is made at the
/// pace of ReconnectPacing: at once after a connection that lived, later ones further apart.
/// When the next attempt is not due at once, the reader ends and reports `reconnectDue`, so the
/// owner's connect timer takes over.
class ServerLink {
public:
    using Clock = std::chrono::steady_clock;
    /// Addresses of a host name; throws std::system_error when it has none. May take long.
    using Resolver = std::function<std::vector<asio::ip::tcp::endpoint>(const std::string& host, std::uint16_t port)>;
    /// Final outcome of one line handed to send(): written, or not with the reason.
    using SendDone = Outbox::Done;

    struct Handlers {
        /// Handles one received line; throws to make the link drop the connection.
        std::function<void(std::string_view line)> lineReceived;
        /// The reader has ended without a connection; the next attempt is due at `notBefore`.
        std::function<void(Clock::time_point notBefore)> reconnectDue;
    };

    struct Timing {
        ReconnectPacing::Rhythm pacing;
        std::chrono::milliseconds writeStall{30000};   ///< a write without progress this long breaks the link
        std::chrono::milliseconds closeGrace{1500};    ///< time queued lines get to go out when closing
        std::chrono::milliseconds deliveryGrace{1000}; ///< life of the connection after a line
    };

    ServerLink(ServerEndpoint endpoint, LogSink& log, Handlers handlers, Timing timing, Resolver resolve = {});
    /// Closes (see close()).
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;
    ServerLink(ServerLink&&) = delete;
    ServerLink& operator=(ServerLink&&) = delete;

    /// Closes for good: queued lines get `closeGrace` to go out, then the connection is shut and
    /// the reader joined; a connection attempt or name resolution in progress is abandoned. The
    /// link stays usable by the line handler while this runs (send() then returns false once the
    /// connection is gone). The line handler must not be waiting for the thread that closes the
    /// link. Idempotent.
    void close();

    /// Starts a reader thread that connects and then reads. Returns false (and does nothing)
    /// while an earlier reader is still running.
    bool startConnecting();

    /// Hands `text` followed by CR LF to the connection's outbox; never waits on the network.
    /// Lines are written in the order of the calls, from any thread. Returns false, without
    /// calling `done`, when there is no connection or its outbox cannot take the line; otherwise
    /// `done` is called exactly once, later, from one of the link's threads.
    bool send(std::string_view text, SendDone done);

    /// The read loop ends after the line it is waiting for has been handled.
    void stopReading();
    /// Ends the read loop and closes the connection (reader thread: after the current line;
    /// other threads: the reader wakes and closes it).
    void stopReadingAndDisconnect();
    /// Drops the connection from any thread; the reader then reconnects at the pacing's rhythm
    /// unless the link is closing.
    void disconnect();
    /// From now on failures no longer reconnect.
    void setClosing();

    bool isConnected() const;
    bool isReaderRunning() const;

private:
    struct Resolution;

    void readerMain();
    /// Reads and handles lines until the connection fails or reading is to stop.
    void runConnection();
    bool openConnection();
    std::optional<std::vector<asio::ip::tcp::endpoint>> resolveEndpoints();
    bool connectTo(const std::vector<asio::ip::tcp::endpoint>& endpoints);
    /// Ends the current connection: queued lines get `closeGrace` when `flush`, then every line
    /// not written, or not known delivered when the end is not `orderly`, is reported and the
    /// socket closed.
    void endConnection(bool flush, bool orderly);
    /// The next line without its end. `stalledMidLine` gets the time spent waiting for the
    /// server while part of the line had come in.
    std::string readLine(Clock::duration& stalledMidLine);
    void shutdownSocket();
    void outboxBroken(const QString& reason);
    void logAttemptFailure(const QString& line);
    bool onReaderThread() const { return m_readerId.load() == std::this_thread::get_id(); }

    ServerEndpoint m_endpoint;
    LogSink& m_log;
    Handlers m_handlers;
    Timing m_timing;
    Resolver m_resolve;
    ReconnectPacing m_pacing; ///< reader threads only, one at a time

    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    int m_fd = -1; ///< the connected socket's descriptor while a connection is open (reader's)
    std::string m_readBuffer;
    std::size_t m_readPos = 0; ///< start of the bytes not yet returned as a line
    std::size_t m_scanned = 0; ///< bytes known to hold no line feed
    QString m_lastAttemptFailure;
    int m_repeatedFailures = 0;

    /// Guards opening, shutting and closing the socket, the outbox pointer and the resolution in
    /// progress. Never held while waiting on the network.
    mutable std::mutex m_socketMutex;
    std::shared_ptr<Outbox> m_outbox;
    std::shared_ptr<Resolution> m_resolution;

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_stopRead{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_readerRunning{false};
    std::atomic<std::thread::id> m_readerId;
    std::thread m_reader;
};

} // namespace pelmo
