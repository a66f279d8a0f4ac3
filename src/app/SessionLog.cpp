/*
 * Collects log lines in memory and writes all of them to a new file named by the clock, clearing
 * memory after a successful write. addLog saves once the lines or characters added since the last
 * attempt pass the flush limits. A failed save is caught, noted once, and its counters reset, so
 * the next try waits for another batch. dropOldestLocked trims the oldest lines beyond the keep
 * limits, keeping on top a note with the total dropped. One mutex guards every member.
 */
#include "app/SessionLog.h"

#include <QFile>

#include <stdexcept>

namespace pelmo {
namespace {

QString dropNote(int dropped) {
    return QStringLiteral("[SessionLog] %1 earlier lines were dropped: the log could not be saved").arg(dropped);
}

} // namespace

SessionLog::SessionLog(QString logDir, Clock clock, Limits limits)
    : m_logDir(std::move(logDir)), m_clock(std::move(clock)), m_limits(limits) {}

void SessionLog::addLog(const QString& line) {
    const std::lock_guard lock(m_mutex);
    m_lines.append(line);
    m_heldChars += line.size();
    ++m_linesSinceAttempt;
    m_charsSinceAttempt += line.size();
    // The limits are exclusive: with flushAboveLines 100, the 101st line since the last attempt
    // triggers a save.
    if (m_linesSinceAttempt > m_limits.flushAboveLines || m_charsSinceAttempt > m_limits.flushAboveChars) {
        try {
            saveLocked();
        } catch (const std::exception& e) {
            // Logging must never end the caller (the reader thread among them): keep the lines.
            if (!m_saveFailing) {
                // One note per run of failures; a successful save clears the flag.
                m_saveFailing = true;
                const QString why = QStringLiteral("[SessionLog] the log could not be saved, lines are kept: ") +
                                    QString::fromLocal8Bit(e.what());
                m_lines.append(why);
                m_heldChars += why.size();
            }
            // Reset so that a failing save is not tried again on every following line.
            m_linesSinceAttempt = 0;
            m_charsSinceAttempt = 0;
        }
    }
    // After a successful save the list is empty, so nothing is dropped.
    dropOldestLocked();
}

void SessionLog::dropOldestLocked() {
    const qsizetype first = m_dropped > 0 ? 1 : 0; // the note stays on top
    qsizetype drop = 0;
    qsizetype droppedChars = 0;
    // The loop never removes the last line. With keepLines 3 and five lines and no note, it drops
    // two.
    while (first + drop + 1 < m_lines.size() &&
           (m_lines.size() - drop > m_limits.keepLines || m_heldChars - droppedChars > m_limits.keepChars)) {
        droppedChars += m_lines[first + drop].size();
        ++drop;
    }
    if (drop == 0) {
        return;
    }
    m_lines.remove(first, drop);
    m_heldChars -= droppedChars;
    if (m_dropped == 0) {
        // The first drop adds a placeholder, which the note replaces below.
        m_lines.prepend(QString());
    } else {
        // The old note's length leaves the count, since the note is rewritten.
        m_heldChars -= m_lines.first().size();
    }
    m_dropped += static_cast<int>(drop);
    m_lines.first() = dropNote(m_dropped);
    m_heldChars += m_lines.first().size();
}

QString SessionLog::saveLog() {
    const std::lock_guard lock(m_mutex);
    return saveLocked();
}

QStringList SessionLog::lines() const {
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

QString SessionLog::saveLocked() {
    const QString stem = m_logDir + m_clock().toString(QStringLiteral("MM-dd HH-mm-ss-zzz"));
    QByteArray content;
    for (const QString& line : std::as_const(m_lines)) {
        content += line.toUtf8();
        content += "\r\n";
    }
    // NewOnly refuses an existing name atomically, so two saves in one millisecond keep both files.
    for (int attempt = 1;; ++attempt) {
        // The second attempt is "stem (2).log", the third "stem (3).log".
        QString path = attempt == 1 ? stem + QStringLiteral(".log") : stem + QStringLiteral(" (%1).log").arg(attempt);
        QFile file(path);
        // Every conversation is in the log: it is its owner's alone.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (file.write(content) != content.size() || !file.flush()) {
                // A partial file is removed and the lines stay in memory for the next save.
                file.remove();
                throw std::runtime_error("cannot write the log file " + path.toStdString());
            }
            m_lines.clear();
            m_heldChars = 0;
            m_linesSinceAttempt = 0;
            m_charsSinceAttempt = 0;
            m_dropped = 0;
            m_saveFailing = false;
            return path;
        }
        // An open that fails while the name is free is a real error; an existing name moves on to
        // the next number.
        if (!QFile::exists(path)) {
            throw std::runtime_error("cannot create the log file " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
    }
}

} // namespace pelmo
