#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace pelmo {

/// An INI file read literally, the way the Windows profile functions read one, and changed one
/// line at a time. A line "[name]" starts a section; in a section, a line "key=value" sets a key.
/// Section and key names are compared without regard to ASCII letter case; the value is
/// everything after the first "=" to the end of the line, spaces and tabs trimmed, so ";", "\",
/// quotes and commas are part of it. Other lines (comments, blank lines) are kept and ignored;
/// the first occurrence of a key wins. Values are UTF-8, or the Korean ANSI code page (CP949)
/// where their bytes are not UTF-8.
class IniFile {
public:
    /// The file's bytes; a missing file reads as empty. Nothing when the file exists but cannot
    /// be read, so that nobody writes over it.
    static std::optional<IniFile> load(const QString& path);

    explicit IniFile(QByteArray bytes);

    std::optional<QString> value(std::string_view section, std::string_view key) const;

    /// The file's bytes with `key` in `section` set to `value` (line breaks in it become spaces):
    /// the key's line changes after its "=", or one line is added after the section's last line
    /// (a missing section is added at the end of the file); every other byte stays as it was.
    QByteArray withValue(std::string_view section, std::string_view key, const QString& value) const;

    const QByteArray& bytes() const { return m_bytes; }

private:
    struct Span {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    struct Entry {
        Span section;
        Span key;
        Span value; ///< trimmed
    };
    struct Section {
        Span name;
        qsizetype contentEnd = 0; ///< end (line break included) of its last line that is not blank
    };

    void parse();
    bool sameName(Span span, std::string_view name) const;
    const Entry* find(std::string_view section, std::string_view key) const;
    QByteArray lineBreak() const;

    QByteArray m_bytes;
    std::vector<Entry> m_entries;
    std::vector<Section> m_sections;
};

} // namespace pelmo
