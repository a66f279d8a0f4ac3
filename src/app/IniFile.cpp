/*
 * Reads an INI file as raw bytes and indexes its sections and key=value lines as byte spans into
 * those bytes. Lookups compare names ASCII-case-insensitively and decode only the value found, as
 * UTF-8 or else CP949. withValue returns a new byte image with one value set, leaving every other
 * byte as it was. load returns an empty file when the path does not exist, and nothing when the
 * file cannot be opened.
 */
#include "app/IniFile.h"

#include <QFile>
#include <QStringDecoder>

namespace pelmo {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

QString decodeValue(QByteArrayView bytes) {
    // A stateless decoder over the whole value means hasError afterwards tells whether the bytes
    // are valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    // Invalid UTF-8 is read as CP949, or as Latin-1 when this Qt build has no CP949 codec.
    QStringDecoder cp949("CP949");
    return cp949.isValid() ? cp949.decode(bytes) : QString::fromLatin1(bytes);
}

} // namespace

std::optional<IniFile> IniFile::load(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return IniFile(QByteArray());
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return IniFile(file.readAll());
}

IniFile::IniFile(QByteArray bytes) : m_bytes(std::move(bytes)) { parse(); }

void IniFile::parse() {
    const qsizetype size = m_bytes.size();
    // A leading UTF-8 byte-order mark is skipped.
    qsizetype pos = m_bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < size) {
        const qsizetype lf = m_bytes.indexOf('\n', pos);
        const qsizetype next = lf < 0 ? size : lf + 1;
        qsizetype end = lf < 0 ? size : lf;
        // A CR before the LF is dropped, so "a=1\r\n" gives the value "1".
        if (end > pos && m_bytes[end - 1] == '\r') {
            --end;
        }
        qsizetype begin = pos;
        while (begin < end && isBlank(m_bytes[begin])) {
            ++begin;
        }
        while (end > begin && isBlank(m_bytes[end - 1])) {
            --end;
        }
        pos = next;
        if (begin == end) {
            continue;
        }
        if (m_bytes[begin] == '[') {
            // An unclosed "[abc" takes the rest of the line as its name; text after ']' is
            // ignored, so "[ Main ] x" names the section "Main".
            qsizetype close = m_bytes.indexOf(']', begin);
            if (close < 0 || close > end) {
                close = end;
            }
            Span name{begin + 1, close};
            while (name.start < name.end && isBlank(m_bytes[name.start])) {
                ++name.start;
            }
            while (name.end > name.start && isBlank(m_bytes[name.end - 1])) {
                --name.end;
            }
            // contentEnd starts just after the header line, so a key added to an empty section
            // goes directly under it.
            m_sections.push_back({name, next});
            continue;
        }
        if (m_sections.empty()) {
            continue; // keys before the first section belong to none
        }
        // contentEnd moves past every non-blank line of the section, even one without '='. Blank
        // lines do not move it, so added keys go before trailing blank lines.
        m_sections.back().contentEnd = next;
        const qsizetype equals = m_bytes.indexOf('=', begin);
        // Lines with no '=' or with nothing before it are skipped.
        if (equals < 0 || equals >= end || equals == begin) {
            continue;
        }
        Span key{begin, equals};
        // The key's leading blanks and the value's trailing blanks were trimmed with the line, so
        // "  Name = Bob " gives the key "Name" and the value "Bob".
        while (key.end > key.start && isBlank(m_bytes[key.end - 1])) {
            --key.end;
        }
        Span value{equals + 1, end};
        while (value.start < value.end && isBlank(m_bytes[value.start])) {
            ++value.start;
        }
        // Duplicate keys are all stored; find returns the first in file order.
        m_entries.push_back({m_sections.back().name, key, value});
    }
}

// Lengths are compared first. Only ASCII letters are folded, so any other bytes must match
// exactly.
bool IniFile::sameName(Span span, std::string_view name) const {
    if (span.end - span.start != static_cast<qsizetype>(name.size())) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (asciiLower(m_bytes[span.start + static_cast<qsizetype>(i)]) != asciiLower(name[i])) {
            return false;
        }
    }
    return true;
}

const IniFile::Entry* IniFile::find(std::string_view section, std::string_view key) const {
    for (const Entry& entry : m_entries) {
        if (sameName(entry.section, section) && sameName(entry.key, key)) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<QString> IniFile::value(std::string_view section, std::string_view key) const {
    const Entry* entry = find(section, key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return decodeValue(QByteArrayView(m_bytes).sliced(entry->value.start, entry->value.end - entry->value.start));
}

// CRLF is used when the file already contains one anywhere; otherwise LF.
QByteArray IniFile::lineBreak() const { return m_bytes.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n"); }

QByteArray IniFile::withValue(std::string_view section, std::string_view key, const QString& value) const {
    QString oneLine = value;
    // Line breaks in the value become spaces, since a break would end the entry.
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray text = oneLine.toUtf8();
    const QByteArrayView all(m_bytes);

    if (const Entry* entry = find(section, key)) {
        // Only the value bytes are replaced, which keeps the key's spacing and the line's ending.
        return all.first(entry->value.start).toByteArray() + text + all.sliced(entry->value.end).toByteArray();
    }
    const QByteArray keyLine = QByteArray(key.data(), static_cast<qsizetype>(key.size())) + '=' + text + lineBreak();
    for (const Section& s : m_sections) {
        if (sameName(s.name, section)) {
            // A new key goes at contentEnd of the first matching section. When the text there does
            // not end with a newline, as at an unterminated last line, a break is added first.
            const qsizetype at = s.contentEnd;
            const QByteArray before = all.first(at).toByteArray();
            const QByteArray gap = before.endsWith('\n') ? QByteArray() : lineBreak();
            return before + gap + keyLine + all.sliced(at).toByteArray();
        }
    }
    // With no such section, a header and the key are appended at the end, after a break if the
    // last line is unterminated.
    QByteArray out = m_bytes;
    if (!out.isEmpty() && !out.endsWith('\n')) {
        out += lineBreak();
    }
    out += '[' + QByteArray(section.data(), static_cast<qsizetype>(section.size())) + ']' + lineBreak() + keyLine;
    return out;
}

} // namespace pelmo
