#pragma once

// Memory figures of the running process for the benchmarks: resident set from /proc/self/status
// and heap in use from glibc.
#include <QByteArray>
#include <QFile>

#include <cstddef>
#include <cstring>
#include <malloc.h>

namespace pelmo::bench {

/// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
inline long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

/// Peak resident growth, resident growth and heap in use since construction, in MiB; the
/// kernel's peak is reset first.
class MemoryUse {
public:
    MemoryUse() {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) {
            clear.write("5");
        }
        m_rss = statusKiB("VmRSS:");
        m_heap = mallinfo2().uordblks;
    }
    double peakMiB() const { return static_cast<double>(statusKiB("VmHWM:") - m_rss) / 1024.0; }
    double rssMiB() const { return static_cast<double>(statusKiB("VmRSS:") - m_rss) / 1024.0; }
    double heapMiB() const {
        return (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(m_heap)) / (1024.0 * 1024.0);
    }

private:
    long m_rss = 0;
    std::size_t m_heap = 0;
};

} // namespace pelmo::bench
