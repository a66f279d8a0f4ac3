/*
 * Formats chat stamps as the locale's AM or PM text followed by a zero-padded 12-hour hh:mm,
 * between '>' marks.
 */
#include "protocol/ChatTimeStamp.h"

namespace pelmo {

QString ChatTimeStamp(const QTime& time, const QLocale& locale) {
    const int hour = time.hour();
    // 13:05 gives 1; hours 0 and 12 both give 12.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    const QString designator = hour < 12 ? locale.amText() : locale.pmText();
    return QStringLiteral(">%1 %2:%3>")
        .arg(designator)
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString ChatTimeStamp() {
    // Read once, at the first call.
    static const QLocale startupLocale = QLocale::system();
    return ChatTimeStamp(QTime::currentTime(), startupLocale);
}

} // namespace pelmo
