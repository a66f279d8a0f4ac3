#pragma once

#include "common/LogSink.h"
#include "protocol/ServerEndpoint.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pelmo {

/// The TCP connection to the help server and its reader thread. Connecting, reading and the
/// reconnection after a failure all happen on the reader thread, never on the caller's.
///
/// The reader takes one line at a time (LF-terminated, a CR before it removed, any length),
/// logs it, and hands it to the line handler. When handling fails and the link is not closing,
/// it toggles the connection: a connection that is up is dropped; one that is down is opened
/// again. When that reconnection fails, the reader ends and reports `attemptFailed`, so the
/// owner's connect timer takes over again.
class ServerLink {
public:
    struct Handlers {
        /// Handles one received line; throws to make the reader toggle the connection.
        std::function<void(std::string_view line)> lineReceived;
        /// A connection attempt failed (reader thread). The reader has ended.
        std::function<void()> attemptFailed;
    };

    ServerLink(ServerEndpoint endpoint, LogSink& log, Handlers handlers);
    /// Stops the reader and waits for it: the line handler must not be waiting for the thread
    /// that destroys the link.
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;
    ServerLink(ServerLink&&) = delete;
    ServerLink& operator=(ServerLink&&) = delete;

    /// Starts a reader thread that connects and then reads. Returns false (and does nothing)
    /// while an earlier reader is still running.
    bool startConnecting();

    /// Writes `text` followed by CR LF as one line, never interleaved with another line.
    /// Returns false, with the reason in `error`, when the link is down or the write fails.
    bool sendLine(std::string_view text, QString* error = nullptr);

    /// The read loop ends after the line it is waiting for has been handled.
    void stopReading();
    /// Ends the read loop and closes the connection (reader thread: at once; other threads: the
    /// reader wakes and closes it).
    void stopReadingAndDisconnect();
    /// Drops the connection from any thread; the reader's failure path then reconnects unless
    /// the link is closing.
    void disconnect();
    /// From now on failures no longer reconnect.
    void setClosing();

    bool isConnected() const;
    bool isReaderRunning() const;

private:
    void readerMain();
    bool openConnection();
    void closeConnection();
    std::string readLine();
    void shutdownSocket();
    bool onReaderThread() const { return m_readerId.load() == std::this_thread::get_id(); }

    ServerEndpoint m_endpoint;
    LogSink& m_log;
    Handlers m_handlers;

    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_readBuffer;

    mutable std::mutex m_socketMutex; ///< guards opening, closing and writing the socket
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_stopRead{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_readerRunning{false};
    std::atomic<std::thread::id> m_readerId;
    std::thread m_reader;
};

} // namespace pelmo
