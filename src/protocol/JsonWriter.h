#pragma once

#include <QString>

#include <string>

namespace pelmo {

/// Appends `text` as a JSON string in pure ASCII: \b \t \n \f \r \" \/ \\ and every other
/// character below U+0020 or above U+007F as \uXXXX with upper-case hex, one escape per UTF-16 unit.
void appendJsonString(std::string& out, const QString& text);

/// A 32-bit float widened to double, in general format with at most 15 significant digits,
/// "." as decimal separator, trailing zeros dropped; scientific with "E" (no plus sign, no
/// leading exponent zeros) from 1E15 up and below 1E-5. 12.3f gives "12.3000001907349".
/// Every finite value reads back as the same float; NaN and the infinities are written as 0.
std::string formatJsonFloat(float value);

} // namespace pelmo
