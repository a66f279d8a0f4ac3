#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::inspect {

/// One line of the input: its number (from 1), its bytes without the LF and without one CR
/// before it. A line past the length limit comes with no bytes and `tooLong` set.
struct InputLine {
    std::size_t number = 0;
    std::string text;
    bool tooLong = false;
};

/// Splits a byte stream into lines without ever holding more than one line of at most
/// `maxLineBytes` (plus one read chunk): the bytes of a longer line are skipped, not stored,
/// so a hostile input cannot make the reader grow.
class LineReader {
public:
    LineReader(std::istream& in, std::size_t maxLineBytes);

    /// The next line, or nothing at the end of the input. A last line without LF counts.
    std::optional<InputLine> next();

    /// True when reading stopped on a stream error rather than at the end of the input.
    bool failed() const { return m_failed; }

private:
    bool fill();

    std::istream& m_in;
    std::size_t m_maxLineBytes;
    std::vector<char> m_chunk;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::size_t m_number = 0;
    bool m_atEnd = false;
    bool m_failed = false;
};

} // namespace pelmo::inspect
