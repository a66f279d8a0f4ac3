/*
 * Runs pelmo-devserver as a child process with its stderr in a log file inside a temporary folder,
 * and talks to it over loopback with a line-based client. The constructor watches the log for the
 * listening line to learn the port the server chose for --port 0; when no port is read, started()
 * stays false. LineClient runs its io_context only inside each read, so every read is a blocking
 * call with a deadline. next, nextWith, closedByServer, handshake, knowledge and newPrivateId all
 * build on nextLine and share its leftover buffer from call to call.
 */
#include "DevServerHarness.h"

#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QFile>
#include <asio/connect.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace pelmo::test {
namespace {

// The condition is checked before the clock, so one that already holds returns true even with a
// zero limit; the last check may fall up to 10 ms after the deadline.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

// m_logPath is built from m_folder in the initializer list, which works because m_folder is
// declared before it.
DevServerProcess::DevServerProcess(const QString& database, const QStringList& arguments)
    : m_logPath(m_folder.filePath(QStringLiteral("server.log"))) {
    m_process.setStandardErrorFile(m_logPath);
    // --port 0 lets the server take a free port, which is then read back from its log; the
    // caller's `arguments` come after the fixed ones.
    m_process.start(QStringLiteral(PELMO_DEVSERVER_PATH),
                    QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), database} +
                        arguments);
    // A process that never starts leaves m_port at 0, so started() reports false and no failure is
    // added here.
    if (!m_process.waitForStarted(10000)) {
        return;
    }
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    if (!waitForLog(listening, 30s)) {
        ADD_FAILURE() << "the server did not start listening; its log:\n" << log().toStdString();
        return;
    }
    m_port = static_cast<std::uint16_t>(listening.match(log()).captured(1).toUInt());
}

DevServerProcess::~DevServerProcess() {
    // terminate() is tried first, and kill() follows whenever it reports anything but a normal
    // exit with code 0, a time-out included.
    if (m_process.state() != QProcess::NotRunning && !terminate()) {
        kill();
    }
    // Sanitizer builds of the server report into its log, not into the test's exit code.
    const QString text = log();
    if (text.contains(QStringLiteral("Sanitizer")) || text.contains(QStringLiteral("runtime error:"))) {
        ADD_FAILURE() << "the server reported an error:\n" << text.toStdString();
    }
}

// The whole file is read on each call, so waitForLog re-reads and re-matches the full log on every
// 10 ms poll; a file that cannot be opened gives an empty string.
QString DevServerProcess::log() const {
    QFile file(m_logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool DevServerProcess::waitForLog(const QRegularExpression& pattern, std::chrono::milliseconds limit) const {
    return pollUntil([&] { return pattern.match(log()).hasMatch(); }, limit);
}

// Writes the line to the server's stdin and waits up to 5 s for it to leave.
void DevServerProcess::type(const QString& line) {
    m_process.write((line + QLatin1Char('\n')).toUtf8());
    m_process.waitForBytesWritten(5000);
}

void DevServerProcess::kill() {
    m_process.kill();
    m_process.waitForFinished(20000);
}

bool DevServerProcess::terminate() {
    m_process.terminate();
    return m_process.waitForFinished(20000) && m_process.exitStatus() == QProcess::NormalExit &&
           m_process.exitCode() == 0;
}

// Connects synchronously in the constructor; the asio connect without an error_code throws when
// the connection fails.
LineClient::LineClient(std::uint16_t port) : m_socket(m_io) {
    m_socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

bool LineClient::sendRaw(std::string bytes) {
    asio::error_code ec;
    asio::write(m_socket, asio::buffer(bytes), ec);
    return !ec;
}

// Each record goes out as one encoded line ended by CR LF; a failed write is a non-fatal test
// failure.
void LineClient::send(const TQuestion& record) { EXPECT_TRUE(sendRaw(encodeQuestion(record) + "\r\n")); }

std::optional<std::string> LineClient::nextLine(std::chrono::milliseconds limit) {
    // would_block means the handler has not run yet, which lets the code tell a time-out from a
    // finished read after run_for.
    asio::error_code result = asio::error::would_block;
    std::size_t length = 0;
    asio::async_read_until(m_socket, asio::dynamic_buffer(m_buffer), '\n',
                           [&](const asio::error_code& ec, std::size_t n) {
                               result = ec;
                               length = n;
                           });
    // restart is needed because an earlier run or run_for that ran out of work leaves the context
    // stopped.
    m_io.restart();
    m_io.run_for(limit);
    if (result == asio::error::would_block) {
        // Out of time: cancel, and let the cancelled read finish before its state goes away.
        m_socket.cancel();
        m_io.restart();
        m_io.run();
        return std::nullopt;
    }
    // Any other error, end of file included, also gives nullopt, and closedByServer depends on
    // that.
    if (result) {
        return std::nullopt;
    }
    // length counts up to and including the '\n', and bytes after it stay in m_buffer for the next
    // call; for example, with buffer "ab\r\ncd" and length 4, the line is "ab\r", "cd" is kept,
    // and the '\r' is then removed.
    std::string line = m_buffer.substr(0, length - 1);
    m_buffer.erase(0, length);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::optional<TQuestion> LineClient::next(std::chrono::milliseconds limit) {
    const std::optional<std::string> line = nextLine(limit);
    if (!line) {
        return std::nullopt;
    }
    try {
        return decodeQuestion(*line);
    } catch (const WireDecodeError& e) {
        ADD_FAILURE() << "the server sent a line that does not decode: " << e.what();
        return std::nullopt;
    }
}

// Each wait gets only the time left before the shared deadline, so records with other codes cannot
// stretch the total past `limit`.
std::optional<TQuestion> LineClient::nextWith(std::int32_t code, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return std::nullopt;
        }
        std::optional<TQuestion> record = next(left);
        if (!record || record->FRequest == code) {
            return record;
        }
    }
}

// Lines are read and dropped until nextLine fails; a failure before the deadline counts as a
// close, while a time-out ends at or after the deadline and so gives false.
bool LineClient::closedByServer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!nextLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
            return std::chrono::steady_clock::now() < deadline;
        }
    }
    return false;
}

// The server's first line must be rqVersionCheck; the reply echoes that record with only the
// request code and work page changed.
std::optional<TQuestion> LineClient::handshake(const QString& workPage) {
    std::optional<TQuestion> check = next();
    if (!check || check->FRequest != rqVersionCheck) {
        ADD_FAILURE() << "no version check first";
        return std::nullopt;
    }
    TQuestion reply = *check;
    reply.FRequest = rqVersionOk;
    reply.FWorkPage = workPage;
    send(reply);
    return check;
}

// Each record gets the full `limit` again, so the total wait grows with the number of records; the
// rqKnowledgeEnd record is not included.
std::optional<std::vector<TQuestion>> LineClient::knowledge(std::chrono::milliseconds limit) {
    std::vector<TQuestion> records;
    while (std::optional<TQuestion> record = next(limit)) {
        if (record->FRequest == rqKnowledgeEnd) {
            return records;
        }
        records.push_back(std::move(*record));
    }
    return std::nullopt;
}

// The record is cleared before the request code is set; the answer is matched by code, so records
// of other requests arriving in between are skipped.
std::int32_t LineClient::newPrivateId() {
    TQuestion ask;
    ask.clear();
    ask.FRequest = rqPrivateId;
    send(ask);
    const std::optional<TQuestion> answer = nextWith(rqPrivateId);
    return answer ? answer->FPrivateID : 0;
}

} // namespace pelmo::test
