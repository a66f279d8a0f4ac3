/*
 * Reads operator answers from standard input on the io_context, without blocking the server's
 * event loop. start() duplicates the descriptor into an asio stream. readNext() chains
 * asynchronous line reads, and each complete line goes through parseOperatorLine to the answer
 * handler. A line longer than the buffer limit is dropped whole, including the part that arrives
 * after the limit was hit. stop() closes the duplicate, so the pending read completes with an
 * error and the chain ends.
 */
#include "OperatorConsole.h"

#include <asio/read_until.hpp>

#include <charconv>
#include <unistd.h>

namespace pelmo::devserver {
namespace {

// A line that reaches this size without a newline makes async_read_until report not_found.
constexpr std::size_t kMaxConsoleLine = std::size_t{64} * 1024;

} // namespace

std::optional<OperatorAnswer> parseOperatorLine(std::string_view line) {
    // Trailing CR and LF are stripped so that CRLF input parses the same way.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    OperatorAnswer answer;
    // The parse must end exactly at the space, so "12a hi" is refused. Overflow, a sign that
    // yields 0 or less, and an empty number also give nullopt; "42 hello" gives 42 and "hello".
    const auto [end, ec] = std::from_chars(line.data(), line.data() + space, answer.privateId);
    if (ec != std::errc() || end != line.data() + space || answer.privateId <= 0) {
        return std::nullopt;
    }
    std::string_view text = line.substr(space);
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    answer.text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Text of spaces only is refused, while accepted text keeps its own trailing spaces.
    if (answer.text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return answer;
}

OperatorConsole::OperatorConsole(asio::io_context& io, ServerLog& log, AnswerHandler onAnswer)
    : m_input(io), m_log(log), m_onAnswer(std::move(onAnswer)) {}

bool OperatorConsole::start() {
    // A copy of the descriptor: closing the console must not close the process's standard input.
    const int fd = ::dup(STDIN_FILENO);
    if (fd < 0) {
        return false;
    }
    asio::error_code ec;
    m_input.assign(fd, ec); // fails for files that cannot be polled, such as /dev/null
    if (ec) {
        ::close(fd);
        return false;
    }
    readNext();
    return true;
}

void OperatorConsole::stop() {
    asio::error_code ignored;
    m_input.close(ignored);
}

void OperatorConsole::readNext() {
    // The completion length counts up to and including the '\n'; any bytes after it stay in
    // m_buffer for the next read.
    asio::async_read_until(m_input, asio::dynamic_buffer(m_buffer, kMaxConsoleLine), '\n',
                           [this](const asio::error_code& ec, std::size_t length) {
                               if (ec == asio::error::not_found) {
                                   m_log.write(QStringLiteral("console: line too long, skipped"));
                                   // After an overflow the next completed line is the rest of the
                                   // long one, so the flag suppresses it.
                                   m_buffer.clear();
                                   m_skipRestOfLine = true;
                                   readNext();
                                   return;
                               }
                               if (ec == asio::error::eof) {
                                   m_log.write(QStringLiteral("console: standard input ended; answers come only "
                                                              "with --auto-answer from here on"));
                               }
                               // Any other error, including the abort caused by stop(), ends the
                               // read chain without issuing another read.
                               if (ec) {
                                   return;
                               }
                               if (!m_skipRestOfLine) {
                                   handle(std::string_view(m_buffer).substr(0, length));
                               }
                               m_skipRestOfLine = false;
                               // Only the consumed line is erased, which keeps input that has
                               // already arrived for the following line.
                               m_buffer.erase(0, length);
                               readNext();
                           });
}

void OperatorConsole::handle(std::string_view line) {
    if (const auto answer = parseOperatorLine(line)) {
        m_onAnswer(*answer);
        return;
    }
    // Blank lines are ignored silently; anything else that does not parse gets the usage hint.
    if (line.find_first_not_of(" \r\n") != std::string_view::npos) {
        m_log.write(QStringLiteral("console: type an answer as \"<privateID> <text>\""));
    }
}

} // namespace pelmo::devserver
