#pragma once

#include <QString>

#include <cstdio>
#include <string_view>

namespace pelmo::devserver {

/// The server's log: one line per event on a stream (stderr by default), each prefixed with the
/// local time to the millisecond. Lines are flushed at once, so a reader of a redirected log
/// (tests, the demo script) sees them as they happen.
class ServerLog {
public:
    explicit ServerLog(std::FILE* stream = stderr) : m_stream(stream) {}

    void write(const QString& line);

private:
    std::FILE* m_stream;
};

/// At most `limit` bytes of `bytes` for a log line: printable ASCII as it is, every other byte
/// as \xNN, and "…" when cut. Keeps terminal control sequences from a client out of the log.
QString printablePrefix(std::string_view bytes, std::size_t limit = 60);

/// A client's text for a log line: control characters become "?", and a text longer than `limit`
/// characters is cut with "…".
QString printableText(const QString& text, qsizetype limit = 200);

} // namespace pelmo::devserver
