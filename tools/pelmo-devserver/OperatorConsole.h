#pragma once

#include "ServerLog.h"

#include <QString>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo::devserver {

/// One answer typed on the console: "<privateID> <text>".
struct OperatorAnswer {
    std::int32_t privateId = 0;
    QString text;
};

/// Reads "<privateID> <text>" (a positive decimal ID, one or more spaces, a text that is not
/// blank). nullopt for anything else.
std::optional<OperatorAnswer> parseOperatorLine(std::string_view line);

/// The operator's console: reads standard input line by line on the server's own thread and hands
/// each answer over. Standard input that cannot be watched (a regular file, /dev/null) or that
/// ends leaves the server running without a console.
class OperatorConsole {
public:
    using AnswerHandler = std::function<void(const OperatorAnswer&)>;

    OperatorConsole(asio::io_context& io, ServerLog& log, AnswerHandler onAnswer);

    /// False when standard input cannot be read as a console.
    bool start();
    void stop();

private:
    void readNext();
    void handle(std::string_view line);

    asio::posix::stream_descriptor m_input;
    ServerLog& m_log;
    AnswerHandler m_onAnswer;
    std::string m_buffer;
    bool m_skipRestOfLine = false; ///< the tail of a line that was too long is not an answer
};

} // namespace pelmo::devserver
