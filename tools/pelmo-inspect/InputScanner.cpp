/*
 * Turns the lines from a LineReader into RawItems, handing them out one at a time. next() pulls
 * lines until an item is ready. take() sorts each line into a JSON object, a received log line, a
 * one-line escaped value, or a skipped line. Runs of Base64 lines are gathered in m_value by
 * addValueLine, and flushValue turns them into a single item. Any other line, and the end of the
 * input, flush the pending value first, so items leave m_ready in input order. A value over the
 * byte limit becomes an item carrying a problem instead of text.
 */
#include "InputScanner.h"

#include "common/JsonReader.h"

#include <QString>

#include <algorithm>
#include <charconv>

namespace pelmo::inspect {
namespace {

constexpr std::string_view kServerPrefix = "[SERVER] - ";
// EncodeText breaks its Base64 after every 76 characters.
constexpr std::size_t kBase64LineChars = 76;
// The shortest text-encoded value: a zlib header, one deflate block and the checksum.
constexpr std::size_t kMinValueChars = 12;

// Includes '=' padding but no whitespace, so a line with a trailing space is not taken as Base64.
bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

bool isBase64Line(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isBase64Char);
}

// A value copied out of a wire line: Base64 characters with the JSON escapes \/ and \r\n, or in
// quotes. Only these characters are allowed, so wrapping it in an object cannot inject.
bool isEscapedValueLine(std::string_view text) {
    // The check runs on the text inside the quotes. It must be at least 12 characters and hold
    // only Base64 characters and backslashes. An unquoted line must also contain a backslash;
    // without one it is plain Base64 and is caught earlier by isBase64Line.
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    if (quoted) {
        text = text.substr(1, text.size() - 2);
    }
    const bool allowed = std::all_of(text.begin(), text.end(), [](char c) { return isBase64Char(c) || c == '\\'; });
    return allowed && text.size() >= kMinValueChars && (quoted || text.find('\\') != std::string_view::npos);
}

std::string_view unquoted(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

bool startsWithBrace(std::string_view text) {
    // Spaces and tabs may come before the '{'. A blank line has no first character and does not
    // count.
    const auto first = text.find_first_not_of(" \t");
    return first != std::string_view::npos && text[first] == '{';
}

// Problems of the input always have the place "input". The layer ("line" or "log") tells which
// check refused the line.
Problem inputProblem(const char* layer, const QString& message) {
    return Problem{QString::fromLatin1(layer), QStringLiteral("input"), message};
}

} // namespace

// Example trace: "[SERVER] - >12:00>42, {...}" gives the time "12:00", a logged length of 42, and
// "{...}" as the received line.
std::optional<LogStamp> readServerLogLine(std::string_view text, std::string_view& line) {
    if (text.substr(0, kServerPrefix.size()) != kServerPrefix) {
        return std::nullopt;
    }
    text.remove_prefix(kServerPrefix.size());
    if (text.empty() || text.front() != '>') {
        return std::nullopt;
    }
    // The search starts at 1 to step past the opening '>'.
    const auto close = text.find('>', 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    LogStamp stamp;
    const std::string_view time = text.substr(1, close - 1);
    stamp.time = QString::fromUtf8(time.data(), static_cast<qsizetype>(time.size()));
    text.remove_prefix(close + 1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), stamp.loggedLength);
    const std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    // Rejects a line with no digits, a number too large for qint64, or anything other than ", "
    // right after the number.
    if (ec != std::errc() || end == text.data() || rest.substr(0, 2) != ", ") {
        return std::nullopt;
    }
    line = rest.substr(2);
    return stamp;
}

InputScanner::InputScanner(LineReader& reader, std::size_t maxValueBytes)
    : m_reader(reader), m_maxValueBytes(maxValueBytes) {}

std::optional<RawItem> InputScanner::next() {
    // The loop continues because a line may yield no item: it may be skipped, or held as part of a
    // pending value.
    while (m_ready.empty()) {
        std::optional<InputLine> line = m_reader.next();
        if (!line) {
            // At the end of the input, the pending value becomes the last item. If nothing is
            // ready even then, next() reports the end.
            flushValue();
            break;
        }
        take(std::move(*line));
    }
    if (m_ready.empty()) {
        return std::nullopt;
    }
    RawItem item = std::move(m_ready.front());
    m_ready.pop_front();
    return item;
}

void InputScanner::take(InputLine line) {
    // An over-long line never joins a value, even if all its characters are Base64.
    if (!line.tooLong && isBase64Line(line.text)) {
        addValueLine(line);
        return;
    }
    // Ends any pending value before this line, so that value's item comes out ahead of this line's
    // item.
    flushValue();
    RawItem item;
    item.line = line.number;
    std::string_view received;
    if (line.tooLong) {
        item.problem =
            inputProblem("line", QStringLiteral("longer than the limit of %1 bytes; skipped").arg(m_maxValueBytes));
    } else if (const auto stamp = readServerLogLine(line.text, received)) {
        item.source = Source::Log;
        item.stamp = stamp;
        item.text = std::string(received);
    } else if (line.text.substr(0, kServerPrefix.size()) == kServerPrefix) {
        item.source = Source::Log;
        item.problem =
            inputProblem("log", QStringLiteral("a received line without its time stamp and length; skipped"));
    } else if (startsWithBrace(line.text)) {
        item.text = std::move(line.text);
    } else if (isEscapedValueLine(line.text)) {
        item.source = Source::Value;
        // Wrapping the value in an object lets the JSON reader undo \/ and \r\n. The character
        // check above allows only Base64 characters and backslashes inside the string, and the
        // reader takes its value from the single member "v".
        const std::string wrapped = "{\"v\":\"" + std::string(unquoted(line.text)) + "\"}";
        try {
            item.text = readJsonObject(wrapped).front().value;
        } catch (const JsonError& e) {
            item.problem = inputProblem("JSON", QStringLiteral("an escaped value whose escapes do not read: ") +
                                                    QString::fromUtf8(e.what()));
        }
    } else {
        // Counted, but no item is produced.
        ++m_skipped;
        return;
    }
    m_ready.push_back(std::move(item));
}

void InputScanner::addValueLine(const InputLine& line) {
    // A value continues only while its previous line was exactly 76 characters. For example, lines
    // of 76, 76 and 40 characters followed by a 76-character line make two values.
    if (m_value && m_value->lastLineLength != kBase64LineChars) {
        flushValue();
    }
    if (!m_value) {
        m_value = PendingValue{};
        m_value->line = line.number;
    }
    PendingValue& value = *m_value;
    ++value.lineCount;
    value.lastLineLength = line.text.size();
    // The CR LF joiner adds 2 bytes to the size, except before the first line.
    const std::size_t grown = value.text.size() + (value.text.empty() ? 0 : 2) + line.text.size();
    // Once too long, the value stays too long. Its text is dropped, and later lines are only
    // counted until the flush.
    if (value.tooLong || grown > m_maxValueBytes) {
        value.tooLong = true;
        value.text = std::string();
        return;
    }
    if (!value.text.empty()) {
        value.text += "\r\n";
    }
    value.text += line.text;
}

void InputScanner::flushValue() {
    if (!m_value) {
        return;
    }
    PendingValue value = std::move(*m_value);
    m_value.reset();
    // Short runs are counted as skipped lines. For example, a single word such as "OK" is all
    // Base64 characters but under 12, so it is skipped.
    if (!value.tooLong && value.text.size() < kMinValueChars) {
        m_skipped += value.lineCount;
        return;
    }
    RawItem item;
    item.source = Source::Value;
    item.line = value.line;
    // A value over the limit still yields an item at its first line, carrying a problem instead of
    // text.
    if (value.tooLong) {
        item.problem = inputProblem(
            "line", QStringLiteral("a value longer than the limit of %1 bytes; skipped").arg(m_maxValueBytes));
    } else {
        item.text = std::move(value.text);
    }
    m_ready.push_back(std::move(item));
}

} // namespace pelmo::inspect
