#pragma once

#include "Inspection.h"
#include "PictureExport.h"

#include <QString>

namespace pelmo::inspect {

/// The item as a person reads it: the record's fields, the content's boxes with rectangle,
/// style, colour and chat lines, the files written for it, and its problems. Characters that
/// would steer a terminal (controls, direction overrides) are shown as \u escapes.
QString humanReport(const Inspection& item, const ExportedFiles& files);

/// `text` with every character that could steer a terminal replaced by a \uXXXX escape; line
/// breaks are kept only when `keepLineBreaks`.
QString printable(const QString& text, bool keepLineBreaks = false);

} // namespace pelmo::inspect
