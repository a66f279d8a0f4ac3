#pragma once

// The real pelmo-devserver as a child process, and a real loopback client that speaks to it.

#include "protocol/TQuestion.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmo::test {

using namespace std::chrono_literals;

/// pelmo-devserver on a free loopback port, its log in a file, its console on a pipe.
class DevServerProcess {
public:
    /// Starts the server on `database` with `arguments` added; waits until it listens.
    /// started() tells whether it did.
    DevServerProcess(const QString& database, const QStringList& arguments);
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;
    DevServerProcess(DevServerProcess&&) = delete;
    DevServerProcess& operator=(DevServerProcess&&) = delete;

    bool started() const { return m_port != 0; }
    std::uint16_t port() const { return m_port; }

    /// The log so far.
    QString log() const;
    /// Waits until a log line matches; false at the deadline.
    bool waitForLog(const QRegularExpression& pattern, std::chrono::milliseconds limit = 20s) const;

    /// Types a line on the operator's console.
    void type(const QString& line);

    /// SIGKILL, as a crash or a power cut would end it, and waits for the end.
    void kill();
    /// SIGTERM; true when the server then ended by itself with exit code 0.
    bool terminate();

private:
    QTemporaryDir m_folder;
    QString m_logPath;
    QProcess m_process;
    std::uint16_t m_port = 0;
};

/// A client on loopback that reads and writes whole lines, with deadlines.
class LineClient {
public:
    explicit LineClient(std::uint16_t port);

    /// False when the connection fails while writing.
    bool sendRaw(std::string bytes);
    void send(const TQuestion& record);

    /// The next line without its CR LF; nullopt when none comes in time or the connection ends.
    std::optional<std::string> nextLine(std::chrono::milliseconds limit = 20s);
    /// The next line decoded; nullopt as above (a line that does not decode fails the test).
    std::optional<TQuestion> next(std::chrono::milliseconds limit = 20s);
    /// The next record with request `code`, skipping others; nullopt as above.
    std::optional<TQuestion> nextWith(std::int32_t code, std::chrono::milliseconds limit = 20s);
    /// True when the server closes the connection within the limit (lines still coming are skipped).
    bool closedByServer(std::chrono::milliseconds limit = 20s);

    /// Reads the version check and answers it for `workPage`; returns the check.
    std::optional<TQuestion> handshake(const QString& workPage);
    /// The knowledge records up to rqKnowledgeEnd; nullopt when the end does not come.
    std::optional<std::vector<TQuestion>> knowledge(std::chrono::milliseconds limit = 20s);
    /// Asks for a private ID; 0 when none comes.
    std::int32_t newPrivateId();

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_buffer;
};

} // namespace pelmo::test
