#pragma once

#include "InputScanner.h"
#include "Inspection.h"

namespace pelmo::inspect {

/// Peels one item layer by layer with the client's own readers: the record's fields, then its
/// context as the request code says (chat content for chat, answer, apply, new-question and
/// knowledge records; a picture or its name for rqBitmap), down to each box's rectangle, style,
/// chat lines and picture. A value is read as whatever it turns out to hold. Every layer that
/// refuses its text adds a problem and the layers below it are not read; nothing throws.
Inspection decodeItem(const RawItem& item);

} // namespace pelmo::inspect
