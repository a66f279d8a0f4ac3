#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace pelmo {

/// ">" + the locale's AM or PM designator + " " + hh:nn on the 12-hour clock + ">".
/// Hours 0 and 12 both show as 12.
QString ChatTimeStamp(const QTime& time, const QLocale& locale);

/// The stamp for the current local time, with the designators of the user's locale as they
/// were when the process started.
QString ChatTimeStamp();

} // namespace pelmo
