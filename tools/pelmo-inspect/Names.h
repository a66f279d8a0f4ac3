#pragma once

#include "Inspection.h"

#include <QString>

#include <cstdint>

namespace pelmo::inspect {

/// "Solid", "Dash", ... or the number with "unknown" for an ordinal no style has.
QString dashName(std::int32_t ordinal);
/// "Round", "Bevel", "InnerRound", "InnerLine", or the number with "unknown".
QString cornerName(std::int32_t ordinal);
/// The colour's red, green and blue as "#RRGGBB" (the alpha byte is left out).
QString colourText(std::uint32_t argb);
/// "wire", "log" or "value".
QString sourceName(Source source);
/// "chat content", "box", ... as a person reads it; the JSON output uses `kindKey`.
QString kindName(ContentKind kind);
QString kindKey(ContentKind kind);
/// "line 12: context > box 1 > M: not zlib (...)".
QString problemLine(std::size_t line, const Problem& problem);

} // namespace pelmo::inspect
