#pragma once

#include <QString>

namespace pelmo {

/// Reads the version record (VersionRecord.h) of the executable at `path` and formats it as
/// "major.minor.release.build". Empty when the file cannot be read, is not an executable of this
/// platform's format, has no record, or the record's signature is wrong.
QString readExeVersion(const QString& path);

} // namespace pelmo
