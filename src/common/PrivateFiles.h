#pragma once

#include <optional>

namespace pelmo {

/// Every file and folder the process creates from this call on is its user's alone (file-creation
/// mask 077), whatever mask it was started with: logs, pictures and downloads hold conversations.
/// Call it first thing in main, before any thread exists; the mask belongs to the whole process.
void keepNewFilesPrivate();

/// The file-creation mask the process was started with, once keepNewFilesPrivate has narrowed it;
/// nothing before. Programs the client starts get it back: they make files for the user, not for
/// the client.
std::optional<unsigned> startingFileCreationMask();

} // namespace pelmo
