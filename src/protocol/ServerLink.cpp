#include "protocol/ServerLink.h"

#include "common/ReportError.h"
#include "protocol/ChatTimeStamp.h"

#include <asio/connect.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <memory>

namespace pelmo {
namespace {

QString fromLocal(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

} // namespace

ServerLink::ServerLink(ServerEndpoint endpoint, LogSink& log, Handlers handlers)
    : m_endpoint(std::move(endpoint)), m_log(log), m_handlers(std::move(handlers)), m_socket(m_io) {}

ServerLink::~ServerLink() {
    m_shuttingDown = true;
    m_closing = true;
    m_stopRead = true;
    shutdownSocket();
    m_io.stop(); // wakes a connection attempt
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
    if (onReaderThread()) {
        closeConnection();
    } else {
        shutdownSocket();
    }
}

void ServerLink::disconnect() {
    if (onReaderThread()) {
        closeConnection();
    } else {
        shutdownSocket();
    }
}

void ServerLink::shutdownSocket() {
    // Only the reader closes the socket; other threads wake its blocking read with a shutdown.
    const std::lock_guard lock(m_socketMutex);
    if (m_socket.is_open()) {
        asio::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
}

bool ServerLink::sendLine(std::string_view text, QString* error) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    const std::lock_guard lock(m_socketMutex);
    if (!m_connected) {
        if (error != nullptr) {
            *error = QStringLiteral("not connected to the server");
        }
        return false;
    }
    asio::error_code ec;
    asio::write(m_socket, asio::buffer(line), ec);
    if (ec) {
        if (error != nullptr) {
            *error = fromLocal(ec.message());
        }
        return false;
    }
    return true;
}

bool ServerLink::openConnection() {
    asio::error_code ec;
    asio::ip::tcp::resolver resolver(m_io);
    const auto endpoints = resolver.resolve(asio::ip::tcp::v4(), m_endpoint.host, std::to_string(m_endpoint.port), ec);
    if (ec) {
        m_log.addLog(QStringLiteral("[CLIENT] - CONNECTION ERROR! ") + fromLocal(ec.message()));
        return false;
    }
    {
        const std::lock_guard lock(m_socketMutex);
        asio::error_code ignored;
        m_socket.close(ignored);
        m_socket.open(asio::ip::tcp::v4(), ec);
    }
    if (ec) {
        m_log.addLog(QStringLiteral("[CLIENT] - CONNECTION ERROR! ") + fromLocal(ec.message()));
        return false;
    }
    // Connecting runs on the reader's own io_context so that shutdown can interrupt it; the result
    // lives on the heap because a cancelled handler may outlive this frame.
    auto result = std::make_shared<asio::error_code>(asio::error::would_block);
    asio::async_connect(m_socket, endpoints,
                        [result](const asio::error_code& e, const asio::ip::tcp::endpoint&) { *result = e; });
    m_io.restart();
    if (!m_shuttingDown) {
        m_io.run();
    }
    if (*result) {
        {
            const std::lock_guard lock(m_socketMutex);
            asio::error_code ignored;
            m_socket.close(ignored);
        }
        if (*result != asio::error::would_block) {
            m_log.addLog(QStringLiteral("[TfrmMain.tmrConnectTimer] Error: ") + fromLocal(result->message()));
        }
        return false;
    }
    m_readBuffer.clear();
    m_connected = true;
    m_log.addLog(QStringLiteral("[CLIENT] - ") + ChatTimeStamp() + QStringLiteral("CONNECTED!"));
    return true;
}

void ServerLink::closeConnection() {
    bool wasConnected = false;
    {
        const std::lock_guard lock(m_socketMutex);
        wasConnected = m_connected.exchange(false);
        asio::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }
    if (wasConnected) {
        m_log.addLog(QStringLiteral("[TfrmMain.IdTCPClientDisconnected] "));
    }
}

std::string ServerLink::readLine() {
    if (!m_socket.is_open()) {
        throw std::system_error(asio::error::not_connected);
    }
    const std::size_t length = asio::read_until(m_socket, asio::dynamic_buffer(m_readBuffer), '\n');
    std::string line = m_readBuffer.substr(0, length - 1);
    m_readBuffer.erase(0, length);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

void ServerLink::readerMain() {
    m_readerId = std::this_thread::get_id();
    const auto finish = [this](bool failedAttempt) {
        m_readerRunning = false;
        if (failedAttempt && !m_shuttingDown && m_handlers.attemptFailed) {
            m_handlers.attemptFailed();
        }
    };
    if (!openConnection()) {
        finish(true);
        return;
    }
    while (!m_stopRead) {
        try {
            const std::string line = readLine();
            const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
            m_log.addLog(QStringLiteral("[SERVER] - ") + ChatTimeStamp() + QString::number(text.size()) +
                         QStringLiteral(", ") + text);
            m_handlers.lineReceived(line);
        } catch (const std::exception& e) {
            if (m_closing || m_stopRead) {
                closeConnection();
                break;
            }
            // Toggle: drop a connection that is up, open one that is down. The next read after a
            // drop fails at once and comes back here to reconnect.
            if (m_connected) {
                closeConnection();
            } else if (!openConnection()) {
                finish(true);
                return;
            }
            ReportError(QStringLiteral("[TfrmMain.IdThreadComponentRun] Error: ") + fromLocal(e.what()), __FILE__,
                        __LINE__);
        }
    }
    finish(false);
}

} // namespace pelmo
