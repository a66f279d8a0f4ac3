#pragma once

// File modes as the system reports them, and the process's file-creation mask set for a while.
#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace pelmo::test {

/// The permission bits of `path` (0 when it cannot be read).
inline mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

/// The process's file-creation mask, `mask` for the object's life.
class ProcessUmask {
public:
    explicit ProcessUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ProcessUmask() { ::umask(m_saved); }
    ProcessUmask(const ProcessUmask&) = delete;
    ProcessUmask& operator=(const ProcessUmask&) = delete;
    ProcessUmask(ProcessUmask&&) = delete;
    ProcessUmask& operator=(ProcessUmask&&) = delete;

private:
    mode_t m_saved;
};

} // namespace pelmo::test
