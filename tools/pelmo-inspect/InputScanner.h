#pragma once

#include "Inspection.h"
#include "LineReader.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace pelmo::inspect {

/// One item found in the input, not yet decoded.
struct RawItem {
    Source source = Source::Wire;
    std::size_t line = 0;
    std::string text; ///< the JSON line, or the value (lines joined with CR LF, escapes undone)
    std::optional<LogStamp> stamp;
    std::optional<Problem> problem; ///< set when the input itself could not be taken
};

/// Finds the items in wire lines, session logs and text-encoded values alike:
/// - a line whose first character is "{" is a record (or a box or content object);
/// - "[SERVER] - >time>length, line" is a received line of the session log;
/// - Base64 lines, each but the last of 76 characters, are one text-encoded value, as the text
///   codec writes it (raw, as the log holds it); one line with the JSON escapes \/ and \r\n,
///   quoted or not, is a value copied out of a wire line;
/// - every other line (other log lines, blank lines) is skipped.
/// A value grows to at most the line limit; past it the rest of the value is skipped.
class InputScanner {
public:
    InputScanner(LineReader& reader, std::size_t maxValueBytes);

    std::optional<RawItem> next();

    std::size_t skippedLines() const { return m_skipped; }

private:
    struct PendingValue {
        std::size_t line = 0;
        std::string text;
        std::size_t lastLineLength = 0;
        std::size_t lineCount = 0;
        bool tooLong = false;
    };

    void take(InputLine line);
    void addValueLine(const InputLine& line);
    void flushValue();

    LineReader& m_reader;
    std::size_t m_maxValueBytes;
    std::optional<PendingValue> m_value;
    std::deque<RawItem> m_ready;
    std::size_t m_skipped = 0;
};

/// Reads "[SERVER] - " + ">time>" + length + ", " + line. Nothing when `text` is not such a line
/// or its stamp does not read; `line` receives the received line.
std::optional<LogStamp> readServerLogLine(std::string_view text, std::string_view& line);

} // namespace pelmo::inspect
