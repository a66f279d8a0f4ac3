/*
 * Turns the text a server sends for MLSD or LIST into FtpEntry values, and checks that a name
 * stays inside one folder. Both parsers read the listing through listingLines and treat each line
 * on its own, so a line that cannot be read is skipped rather than failing the listing. MLSD
 * entries get a UTC time when their modify fact parses; LIST entries never get one.
 */
#include "chat/FtpListing.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace pelmo {
namespace {

// MLSD "modify" facts: YYYYMMDDHHMMSS with optional fractions, always UTC.
std::optional<QDateTime> mlsdTime(const QString& value) {
    // Only the first 14 characters are parsed, so fractions drop off: "20200102030405.250" reads
    // as 20200102030405. A shorter or non-numeric value fails to parse and gives no time.
    QDateTime time = QDateTime::fromString(value.left(14), QStringLiteral("yyyyMMddHHmmss"));
    if (!time.isValid()) {
        return std::nullopt;
    }
    // fromString yields a local time; setting UTC keeps the written fields and reinterprets them
    // as UTC instead of converting them.
    time.setTimeZone(QTimeZone::utc());
    return time;
}

QStringList listingLines(const QString& listing) {
    // Static so the pattern is compiled once; accepts CRLF or bare LF, and SkipEmptyParts drops
    // blank lines, including the one after a final line break.
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    return listing.split(lineBreak, Qt::SkipEmptyParts);
}

} // namespace

std::vector<FtpEntry> parseMlsdListing(const QString& listing) {
    std::vector<FtpEntry> entries;
    for (const QString& line : listingLines(listing)) {
        // The first space ends the facts, so a name may itself contain spaces. A line with no
        // space (-1) or starting with one (0) has no facts and is skipped.
        const qsizetype space = line.indexOf(u' ');
        if (space <= 0) {
            continue;
        }
        FtpEntry entry;
        entry.name = line.mid(space + 1);
        bool skip = false;
        bool hasFact = false;
        for (const QString& fact : line.left(space).split(u';', Qt::SkipEmptyParts)) {
            const qsizetype equals = fact.indexOf(u'=');
            // A fact without '=' or with an empty key is ignored and does not count towards
            // hasFact.
            if (equals <= 0) {
                continue;
            }
            hasFact = true;
            const QString key = fact.left(equals).toLower();
            const QString value = fact.mid(equals + 1);
            if (key == QLatin1String("type")) {
                const QString kind = value.toLower();
                // Keys and kinds compare case-insensitively; if a line holds several type facts,
                // the last one decides.
                skip = kind == QLatin1String("cdir") || kind == QLatin1String("pdir");
                entry.isDirectory = kind == QLatin1String("dir");
            } else if (key == QLatin1String("modify")) {
                entry.modified = mlsdTime(value);
            }
        }
        if (hasFact && !skip) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::vector<FtpEntry> parseListListing(const QString& listing) {
    // -rw-r--r--   1 owner group   12345 Jan  2  2020 name  (the group column is missing on some servers)
    static const QRegularExpression unixLine(QStringLiteral(
        R"(^([-dlcbps])[-rwxsStTl]{9}[+.@]?\s+\d+\s+\S+(?:\s+\S+)?\s+\d+\s+\S{3}\s+\d{1,2}\s+(?:\d{4}|\d{1,2}:\d{2}) (.+)$)"));
    // 01-02-20  03:04AM       <DIR>          name   /   01-02-20  03:04AM   12345 name
    static const QRegularExpression dosLine(
        QStringLiteral(R"(^\d{2}-\d{2}-\d{2,4}\s+\d{1,2}:\d{2}(?:[AaPp][Mm])?\s+(<DIR>|\d+)\s+(.+)$)"));
    std::vector<FtpEntry> entries;
    for (const QString& line : listingLines(listing)) {
        FtpEntry entry;
        // The Unix form is tried first; capture 2 is everything after the single space that
        // follows the time or year.
        if (const auto match = unixLine.match(line); match.hasMatch()) {
            const QChar kind = match.captured(1).front();
            entry.isDirectory = kind == u'd';
            entry.name = match.captured(2);
            if (kind == u'l') {
                // Only the text before the first " -> " is kept: "docs -> /srv/docs" becomes
                // "docs".
                entry.name = entry.name.section(QStringLiteral(" -> "), 0, 0);
            }
        } else if (const auto dos = dosLine.match(line); dos.hasMatch()) {
            entry.isDirectory = dos.captured(1) == QLatin1String("<DIR>");
            entry.name = dos.captured(2);
        } else {
            continue;
        }
        // Both forms can list the folder itself and its parent; they are dropped here.
        if (entry.name != QLatin1String(".") && entry.name != QLatin1String("..")) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

bool isBareFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        // Other_Control also covers the C1 range 0x80 to 0x9F, beyond the explicit ASCII checks.
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

} // namespace pelmo
