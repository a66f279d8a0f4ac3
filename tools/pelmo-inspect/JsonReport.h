#pragma once

#include "Inspection.h"
#include "PictureExport.h"

#include <QByteArray>

namespace pelmo::inspect {

/// The item as one line of JSON for scripts (no line break inside): "line", "source", "log",
/// "record" (every field under its wire key, with "requestName"), "content" ("kind", "boxes"
/// with their rectangle, style, "colour" as "#RRGGBB", "lines" and "picture"), "problems".
QByteArray jsonReport(const Inspection& item, const ExportedFiles& files);

} // namespace pelmo::inspect
