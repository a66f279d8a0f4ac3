#pragma once

#include "common/LogSink.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace pelmo {

/// When the session log saves, and how much it holds while saves fail.
struct SessionLogLimits {
    int flushAboveLines = 1000;                      ///< a save follows the line that passes this count
    qsizetype flushAboveChars = qsizetype{16} << 20; ///< ... or this much text since the last attempt
    int keepLines = 100000;                          ///< lines held while saves fail
    qsizetype keepChars = qsizetype{96} << 20;       ///< text held while saves fail (a 64 MiB line fits)
};

/// The session log: lines in memory, flushed to a new file in the log folder when the 1001st
/// line arrives (or the lines grow past a size limit) and once more at exit. Appends and saves
/// from any thread are serialised.
///
/// A save that fails never reaches the caller of addLog: the lines stay in memory and are written
/// by the next save that succeeds, tried again after another 1000 lines. While saves fail, memory
/// stays bounded: past `keepLines` lines or `keepChars` characters the oldest lines are dropped
/// and one note at the top says how many.
class SessionLog final : public LogSink {
public:
    using Clock = std::function<QDateTime()>;

    using Limits = SessionLogLimits;

    /// `logDir` ends with a path separator; file names are the local time "MM-dd HH-mm-ss-zzz.log".
    explicit SessionLog(QString logDir, Clock clock = &QDateTime::currentDateTime, Limits limits = Limits());

    /// Appends one line and saves when a limit is passed. Never throws.
    void addLog(const QString& line) override;

    /// Writes every line (each followed by CR LF) to a new file, readable by its owner alone
    /// (0600), and empties the log. Never
    /// replaces an earlier file: a name that exists gets " (2)", " (3)", ... Returns the path.
    /// Throws std::runtime_error when the file cannot be written; the lines stay.
    QString saveLog();

    QStringList lines() const;

private:
    QString saveLocked();
    void dropOldestLocked();

    QString m_logDir;
    Clock m_clock;
    Limits m_limits;
    mutable std::mutex m_mutex;
    QStringList m_lines;
    qsizetype m_heldChars = 0;
    int m_linesSinceAttempt = 0;
    qsizetype m_charsSinceAttempt = 0;
    int m_dropped = 0; ///< oldest lines dropped since the last successful save
    bool m_saveFailing = false;
};

} // namespace pelmo
