/*
 * Holds one process-wide report sink behind a mutex, made on first use.
 */
#include "common/ReportError.h"

#include <mutex>

namespace pelmo {
namespace {

struct SinkSlot {
    std::mutex mutex;
    ReportSink sink;
};

SinkSlot& slot() {
    static SinkSlot instance;
    return instance;
}

} // namespace

void ReportError(const QString& message, const char* file, int line) {
    ReportSink sink;
    {
        const std::lock_guard lock(slot().mutex);
        // Copied under the lock and called outside it, so a sink that reports or installs a sink
        // does not deadlock.
        sink = slot().sink;
    }
    if (sink) {
        sink(message, file, line);
    }
}

ReportSink installReportSink(ReportSink sink) {
    const std::lock_guard lock(slot().mutex);
    return std::exchange(slot().sink, std::move(sink));
}

} // namespace pelmo
