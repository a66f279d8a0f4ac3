#pragma once

#include "common/LogSink.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace pelmo {

/// The session log: lines in memory, flushed to a new file in the log folder when the 1001st
/// line arrives and once more at exit. Appends and saves from any thread are serialised.
class SessionLog final : public LogSink {
public:
    using Clock = std::function<QDateTime()>;

    /// `logDir` ends with a path separator; file names are the local time "MM-dd HH-mm-ss-zzz.log".
    explicit SessionLog(QString logDir, Clock clock = &QDateTime::currentDateTime);

    /// Appends one line; past 1000 lines the log is saved. A failing save throws to the caller
    /// and keeps the lines for the next save.
    void addLog(const QString& line) override;

    /// Writes every line (each followed by CR LF) to a new file and empties the log. Never
    /// replaces an earlier file: a name that exists gets " (2)", " (3)", ... Returns the path.
    /// Throws std::runtime_error when the file cannot be written; the lines stay.
    QString saveLog();

    QStringList lines() const;

private:
    QString saveLocked();

    static constexpr int kFlushAbove = 1000;

    QString m_logDir;
    Clock m_clock;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace pelmo
