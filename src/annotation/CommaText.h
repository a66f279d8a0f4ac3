#pragma once

#include <QString>
#include <QStringList>

namespace pelmo {

/// The comma text of a list: items joined by ",", an item quoted (inner quotes doubled) when it
/// holds a space, a comma, a double quote or a character from 1 to 31. One empty item is
/// written as two quotes, an empty list as the empty text.
QString commaTextOf(const QStringList& items);

/// Reads a comma text: characters 1 to 32 separate items as well as commas do (so an unquoted
/// space splits two items), quoted items keep everything up to their closing quote, and a comma
/// at the very end adds one empty item. A NUL character ends the text.
QStringList readCommaText(const QString& text);

} // namespace pelmo
