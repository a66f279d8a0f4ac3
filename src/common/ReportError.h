#pragma once

#include <QString>

#include <functional>

namespace pelmo {

/// Receives every report of a handler that caught a failure (message, source file, line).
using ReportSink = std::function<void(const QString& message, const char* file, int line)>;

/// Hands a report to the installed sink. The sink installed at start-up discards reports, so a
/// handler that wants a visible trace also writes to the session log.
void ReportError(const QString& message, const char* file, int line);

/// Replaces the process-wide sink (an empty function restores the discarding one).
/// Returns the previous sink. Safe to call from any thread.
ReportSink installReportSink(ReportSink sink);

} // namespace pelmo
