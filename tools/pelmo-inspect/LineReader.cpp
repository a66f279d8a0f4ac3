/*
 * Reads the stream in fixed 64 KiB chunks and cuts lines out of the current chunk with memchr; a
 * line that spans chunks is built up across refills. Once a line passes the limit, its bytes are
 * still consumed up to the LF but no longer kept. fill marks the end when a read yields no bytes,
 * and failed() then tells whether that end came from a stream error.
 */
#include "LineReader.h"

#include <cstring>

namespace pelmo::inspect {
namespace {
constexpr std::size_t kChunkBytes = std::size_t{64} * 1024;
}

LineReader::LineReader(std::istream& in, std::size_t maxLineBytes)
    : m_in(in), m_maxLineBytes(maxLineBytes), m_chunk(kChunkBytes) {}

bool LineReader::fill() {
    if (m_atEnd) {
        return false;
    }
    m_in.read(m_chunk.data(), static_cast<std::streamsize>(m_chunk.size()));
    m_pos = 0;
    m_end = static_cast<std::size_t>(m_in.gcount());
    if (m_end == 0) {
        m_atEnd = true;
        m_failed = m_in.bad();
        return false;
    }
    return true;
}

std::optional<InputLine> LineReader::next() {
    InputLine line;
    bool any = false;
    for (;;) {
        if (m_pos == m_end && !fill()) {
            break;
        }
        any = true;
        const char* start = m_chunk.data() + m_pos;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', m_end - m_pos));
        const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - start) : m_end - m_pos;
        // Once tooLong is set, later chunks of the same line are skipped without appending, until
        // its LF is found.
        if (!line.tooLong) {
            // One byte of slack for the CR that may end the line.
            if (line.text.size() + take > m_maxLineBytes + 1) {
                line.tooLong = true;
                line.text = std::string();
            } else {
                line.text.append(start, take);
            }
        }
        m_pos += take;
        if (lf != nullptr) {
            // Steps past the LF so the next call starts on the following line.
            ++m_pos;
            break;
        }
    }
    // Only a call that found no bytes at all ends the input; an empty line between two LFs still
    // returns an empty text.
    if (!any) {
        return std::nullopt;
    }
    if (!line.tooLong && !line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
    }
    // This is the exact check, made after the CR is gone: with a limit of 10, "0123456789\r" keeps
    // its 10 bytes, but 11 bytes without a CR become tooLong here.
    if (line.text.size() > m_maxLineBytes) {
        line.tooLong = true;
        line.text = std::string();
    }
    // Lines cut for length still take their number, so the numbers keep matching the input's
    // lines.
    line.number = ++m_number;
    return line;
}

} // namespace pelmo::inspect
