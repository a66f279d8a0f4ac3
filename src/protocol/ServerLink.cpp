#include "protocol/ServerLink.h"

#include "common/ReportError.h"
#include "common/TextCodec.h"
#include "protocol/ChatTimeStamp.h"

#include <asio/connect.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <optional>
#include <sys/socket.h>
#include <system_error>

namespace pelmo {
namespace {

using asio::ip::tcp;

constexpr std::size_t kReadChunk = std::size_t{64} << 10;
constexpr std::size_t kLargeLine = std::size_t{1} << 20;
/// Identical connection failures in a row are written once, then as one count per this many.
constexpr int kRepeatSummaryEvery = 10;
/// A server that sits this long on half a line is noted in the log before the line.
constexpr auto kNotedMidLineStall = std::chrono::seconds(10);

QString fromLocal(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

std::vector<tcp::endpoint> resolveWithAsio(const std::string& host, std::uint16_t port) {
    asio::io_context io;
    tcp::resolver resolver(io);
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : resolver.resolve(tcp::v4(), host, std::to_string(port))) {
        endpoints.push_back(entry.endpoint());
    }
    return endpoints;
}

} // namespace

/// One name resolution, shared with the thread that runs it: the resolver may outlive the link.
struct ServerLink::Resolution {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool abandoned = false;
    std::vector<tcp::endpoint> endpoints;
    QString error;
};

ServerLink::ServerLink(ServerEndpoint endpoint, LogSink& log, Handlers handlers, Timing timing, Resolver resolve)
    : m_endpoint(std::move(endpoint)), m_log(log), m_handlers(std::move(handlers)), m_timing(timing),
      m_resolve(resolve ? std::move(resolve) : Resolver(resolveWithAsio)), m_pacing(timing.pacing), m_socket(m_io) {}

ServerLink::~ServerLink() { close(); }

void ServerLink::close() {
    m_shuttingDown = true;
    m_closing = true;
    m_stopRead = true;
    std::shared_ptr<Outbox> outbox;
    {
        const std::lock_guard lock(m_socketMutex);
        outbox = m_outbox;
    }
    if (outbox) {
        outbox->drain(m_timing.closeGrace); // best effort: the disconnect request goes out first
    }
    {
        const std::lock_guard lock(m_socketMutex);
        if (m_fd >= 0) {
            ::shutdown(m_fd, SHUT_RDWR); // wakes the reader
        }
        m_io.stop(); // ends a connection attempt
        if (m_resolution) {
            const std::lock_guard resolving(m_resolution->mutex);
            m_resolution->abandoned = true;
            m_resolution->changed.notify_all();
        }
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

bool ServerLink::startConnecting() {
    if (m_readerRunning || m_shuttingDown) {
        return false;
    }
    if (m_reader.joinable()) {
        m_reader.join(); // the previous reader has finished its last step
    }
    m_stopRead = false;
    m_readerRunning = true;
    m_reader = std::thread(&ServerLink::readerMain, this);
    return true;
}

bool ServerLink::isConnected() const { return m_connected; }
bool ServerLink::isReaderRunning() const { return m_readerRunning; }
void ServerLink::stopReading() { m_stopRead = true; }
void ServerLink::setClosing() { m_closing = true; }

void ServerLink::stopReadingAndDisconnect() {
    m_stopRead = true;
    if (!onReaderThread()) {
        shutdownSocket(); // the reader wakes, sees the flag and closes
    }
}

void ServerLink::disconnect() { shutdownSocket(); }

void ServerLink::shutdownSocket() {
    // Only the reader closes the socket; other threads wake its blocking read with a shutdown.
    const std::lock_guard lock(m_socketMutex);
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RDWR);
    }
}

bool ServerLink::send(std::string_view text, SendDone done) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    std::shared_ptr<Outbox> outbox;
    {
        const std::lock_guard lock(m_socketMutex);
        if (!m_connected) {
            return false;
        }
        outbox = m_outbox;
    }
    return outbox && outbox->post(std::move(line), std::move(done));
}

void ServerLink::outboxBroken(const QString& reason) {
    m_log.addLog(QStringLiteral("[TfrmMain.SendMsg] Error: the connection is dropped: ") + reason);
    shutdownSocket(); // the reader's failure path reconnects
}

void ServerLink::logAttemptFailure(const QString& line) {
    if (line == m_lastAttemptFailure) {
        if (++m_repeatedFailures == kRepeatSummaryEvery) {
            m_log.addLog(QStringLiteral("[CLIENT] - the line before repeated %1 more times").arg(m_repeatedFailures));
            m_repeatedFailures = 0;
        }
        return;
    }
    if (m_repeatedFailures > 0) {
        m_log.addLog(QStringLiteral("[CLIENT] - the line before repeated %1 more times").arg(m_repeatedFailures));
    }
    m_repeatedFailures = 0;
    m_lastAttemptFailure = line;
    m_log.addLog(line);
}

std::optional<std::vector<tcp::endpoint>> ServerLink::resolveEndpoints() {
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(m_endpoint.host, ec);
    if (!ec) {
        return std::vector<tcp::endpoint>{tcp::endpoint(address, m_endpoint.port)};
    }
    // A name lookup cannot be interrupted, so it runs on a thread of its own that closing need
    // not wait for: it keeps only the shared result alive.
    auto resolution = std::make_shared<Resolution>();
    {
        const std::lock_guard lock(m_socketMutex);
        if (m_shuttingDown) {
            return std::nullopt;
        }
        m_resolution = resolution;
    }
    std::thread([resolution, resolve = m_resolve, host = m_endpoint.host, port = m_endpoint.port] {
        std::vector<tcp::endpoint> endpoints;
        QString error;
        try {
            endpoints = resolve(host, port);
            if (endpoints.empty()) {
                error = QStringLiteral("no address for ") + QString::fromStdString(host);
            }
        } catch (const std::exception& e) {
            error = fromLocal(e.what());
        }
        const std::lock_guard lock(resolution->mutex);
        resolution->endpoints = std::move(endpoints);
        resolution->error = error;
        resolution->finished = true;
        resolution->changed.notify_all();
    }).detach();

    std::unique_lock wait(resolution->mutex);
    resolution->changed.wait(wait, [&] { return resolution->finished || resolution->abandoned; });
    const bool abandoned = resolution->abandoned;
    const QString error = resolution->error;
    std::vector<tcp::endpoint> endpoints = resolution->endpoints;
    wait.unlock();
    {
        const std::lock_guard lock(m_socketMutex);
        m_resolution.reset();
    }
    if (abandoned) {
        return std::nullopt;
    }
    if (!error.isEmpty()) {
        logAttemptFailure(QStringLiteral("[CLIENT] - CONNECTION ERROR! ") + error);
        return std::nullopt;
    }
    return endpoints;
}

bool ServerLink::connectTo(const std::vector<tcp::endpoint>& endpoints) {
    // Connecting runs on the reader's own io_context so that closing can interrupt it; the result
    // lives on the heap because a cancelled handler may outlive this frame.
    auto result = std::make_shared<asio::error_code>(asio::error::would_block);
    {
        const std::lock_guard lock(m_socketMutex);
        if (m_shuttingDown) {
            return false;
        }
        asio::async_connect(m_socket, endpoints,
                            [result](const asio::error_code& e, const tcp::endpoint&) { *result = e; });
        m_io.restart();
    }
    m_io.run();
    if (*result) {
        {
            const std::lock_guard lock(m_socketMutex);
            asio::error_code ignored;
            m_socket.close(ignored);
        }
        if (*result != asio::error::would_block) {
            logAttemptFailure(QStringLiteral("[TfrmMain.tmrConnectTimer] Error: ") + fromLocal(result->message()));
        }
        return false;
    }
    {
        const std::lock_guard lock(m_socketMutex);
        // The connect left the descriptor non-blocking; the reader blocks in its reads and the
        // outbox asks for non-blocking writes call by call.
        asio::error_code ignored;
        m_socket.native_non_blocking(false, ignored);
        m_fd = m_socket.native_handle();
        m_outbox = std::make_shared<Outbox>(
            m_fd, Outbox::Limits{m_timing.writeStall, Outbox::Limits{}.maxQueuedBytes, m_timing.deliveryGrace},
            [this](const QString& reason) { outboxBroken(reason); });
        m_connected = true;
    }
    if (m_repeatedFailures > 0) {
        m_log.addLog(QStringLiteral("[CLIENT] - the line before repeated %1 more times").arg(m_repeatedFailures));
    }
    m_repeatedFailures = 0;
    m_lastAttemptFailure.clear();
    m_log.addLog(QStringLiteral("[CLIENT] - ") + ChatTimeStamp() + QStringLiteral("CONNECTED!"));
    return true;
}

bool ServerLink::openConnection() {
    const auto endpoints = resolveEndpoints();
    return endpoints && connectTo(*endpoints);
}

void ServerLink::endConnection(bool flush, bool orderly) {
    std::shared_ptr<Outbox> outbox;
    {
        const std::lock_guard lock(m_socketMutex);
        outbox = m_outbox;
    }
    if (flush && outbox) {
        outbox->drain(m_timing.closeGrace);
    }
    {
        const std::lock_guard lock(m_socketMutex);
        m_connected = false;
        ::shutdown(m_fd, SHUT_RDWR);
        m_outbox.reset();
    }
    if (outbox) {
        outbox->close(orderly); // reports every line that did not go out, or may not have
    }
    {
        const std::lock_guard lock(m_socketMutex);
        asio::error_code ignored;
        m_socket.close(ignored);
        m_fd = -1;
    }
    std::string().swap(m_readBuffer); // a refused line's memory goes with the connection
    m_readPos = 0;
    m_scanned = 0;
    m_log.addLog(QStringLiteral("[TfrmMain.IdTCPClientDisconnected] "));
}

std::string ServerLink::readLine(Clock::duration& stalledMidLine) {
    stalledMidLine = Clock::duration::zero();
    for (;;) {
        const std::size_t lf = m_readBuffer.find('\n', std::max(m_readPos, m_scanned));
        if (lf != std::string::npos) {
            std::string line = m_readBuffer.substr(m_readPos, lf - m_readPos);
            m_readPos = lf + 1;
            m_scanned = m_readPos;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        m_readBuffer.erase(0, m_readPos);
        m_readPos = 0;
        m_scanned = m_readBuffer.size();
        if (m_readBuffer.size() > kMaxLineBytes + 1) { // the line and the CR before its line feed
            throw LineLimitError("a line longer than the limit of " + std::to_string(kMaxLineBytes >> 20) +
                                 " MiB was refused");
        }
        const std::size_t room = std::min(kReadChunk, kMaxLineBytes + 2 - m_readBuffer.size());
        const std::size_t held = m_readBuffer.size();
        if (held + room > m_readBuffer.capacity()) {
            // Small lines grow the buffer by doubling; a long one gets room for the longest line at
            // once, which the system only backs with memory as it fills, instead of copy after copy.
            m_readBuffer.reserve(held + room > kLargeLine ? kMaxLineBytes + 2
                                                          : std::max(2 * m_readBuffer.capacity(), held + room));
        }
        m_readBuffer.resize(held + room);
        const auto waitFrom = Clock::now();
        const ssize_t got = ::recv(m_fd, m_readBuffer.data() + held, room, 0);
        if (held > 0) { // waiting between lines is no stall
            stalledMidLine += Clock::now() - waitFrom;
        }
        m_readBuffer.resize(held + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got == 0) {
            throw std::system_error(asio::error::eof);
        }
        if (got < 0 && errno != EINTR) {
            throw std::system_error(errno, std::system_category());
        }
    }
}

void ServerLink::runConnection() {
    try {
        while (!m_stopRead) {
            Clock::duration stalled{};
            const std::string line = readLine(stalled);
            if (stalled >= kNotedMidLineStall) {
                m_log.addLog(QStringLiteral("[CLIENT] - the server paused %1 s in the middle of the next line")
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(stalled).count()));
            }
            const QString text = textFromUtf8(line);
            m_log.addLog(QStringLiteral("[SERVER] - ") + ChatTimeStamp() + QString::number(text.size()) +
                         QStringLiteral(", ") + text);
            m_handlers.lineReceived(line);
        }
    } catch (const LineLimitError& e) {
        if (!m_closing) {
            m_log.addLog(QStringLiteral("[TfrmMain.IdThreadComponentRun] Error: ") + fromLocal(e.what()));
        }
    } catch (const std::exception& e) {
        if (!m_closing && !m_stopRead) {
            ReportError(QStringLiteral("[TfrmMain.IdThreadComponentRun] Error: ") + fromLocal(e.what()), __FILE__,
                        __LINE__);
        }
    }
    // Ending by request lets queued lines (the disconnect request) go out; closing has already
    // given them their time.
    endConnection((m_stopRead || m_closing) && !m_shuttingDown, m_stopRead || m_closing);
}

void ServerLink::readerMain() {
    m_readerId = std::this_thread::get_id();
    const auto finish = [this](std::optional<Clock::time_point> notBefore) {
        m_readerRunning = false;
        if (notBefore && !m_closing && m_handlers.reconnectDue) {
            m_handlers.reconnectDue(*notBefore);
        }
    };
    for (;;) {
        m_pacing.attemptStarted(Clock::now());
        if (!openConnection()) {
            finish(m_pacing.ended(Clock::now()));
            return;
        }
        m_pacing.connected(Clock::now());
        runConnection();
        if (m_stopRead || m_closing) {
            finish(std::nullopt);
            return;
        }
        const auto now = Clock::now();
        const auto next = m_pacing.ended(now);
        if (next > now) {
            finish(next);
            return;
        }
    }
}

} // namespace pelmo
