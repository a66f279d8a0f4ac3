#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelmo {

/// One entry of a remote directory listing.
struct FtpEntry {
    QString name;
    bool isDirectory = false;
    /// The modification time in UTC, when the listing gives a machine-readable one (MLSD).
    std::optional<QDateTime> modified;
};

/// Reads an MLSD listing (RFC 3659: "fact=value;...; name" per line). Entries of the kinds "cdir"
/// and "pdir" (the directory itself and its parent) are left out; lines without facts are skipped.
std::vector<FtpEntry> parseMlsdListing(const QString& listing);

/// Reads a LIST listing in the Unix ("ls -l") or the DOS form. Lines in neither form are skipped;
/// a symbolic link's name is the part before " -> ". LIST gives no time that can be trusted
/// (server-local and sometimes without a year), so `modified` stays empty.
std::vector<FtpEntry> parseListListing(const QString& listing);

/// True when `name` can only ever name a file directly inside one folder: not empty, not "." or
/// "..", and without '/', '\', ':' or control characters.
bool isBareFileName(const QString& name);

} // namespace pelmo
