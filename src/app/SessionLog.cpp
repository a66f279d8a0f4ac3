#include "app/SessionLog.h"

#include <QFile>

#include <stdexcept>

namespace pelmo {

SessionLog::SessionLog(QString logDir, Clock clock) : m_logDir(std::move(logDir)), m_clock(std::move(clock)) {}

void SessionLog::addLog(const QString& line) {
    const std::lock_guard lock(m_mutex);
    m_lines.append(line);
    if (m_lines.size() > kFlushAbove) {
        saveLocked();
    }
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
        QString path = attempt == 1 ? stem + QStringLiteral(".log") : stem + QStringLiteral(" (%1).log").arg(attempt);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.write(content) != content.size() || !file.flush()) {
                file.remove();
                throw std::runtime_error("cannot write the log file " + path.toStdString());
            }
            m_lines.clear();
            return path;
        }
        if (!QFile::exists(path)) {
            throw std::runtime_error("cannot create the log file " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
    }
}

} // namespace pelmo
