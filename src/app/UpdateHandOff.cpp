#include "app/UpdateHandOff.h"

#include <QFileInfo>

namespace pelmo {

QString GetExeVersion(DesktopServices& desktop, const QString& path) { return desktop.exeVersion(path); }

bool LaunchAutoUpdate(DesktopServices& desktop, LogSink& log, const QString& exePath, const QString& address,
                      const QString& port, const QString& user, const QString& password) {
    const QFileInfo exe(exePath);
    const QFileInfo updater(exe.absolutePath() + QStringLiteral("/AutoUpdate.exe"));
    const QString prefix = QStringLiteral("[TfrmMain.LaunchAutoUpdate] ");
    if (!updater.exists()) {
        log.addLog(prefix +
                   QStringLiteral("the updater %1 is missing; the client closes without it").arg(updater.filePath()));
        return false;
    }
    if (!updater.isExecutable()) {
        log.addLog(
            prefix +
            QStringLiteral("the updater %1 is not executable; the client closes without it").arg(updater.filePath()));
        return false;
    }
    // The password never goes into the log.
    log.addLog(prefix +
               QStringLiteral("starting %1 %2 (password not shown)")
                   .arg(updater.filePath(), QStringList{exe.fileName(), address, port, user}.join(QLatin1Char(' '))));
    // The updater's command line is fixed: five values joined by single spaces, no quoting.
    const QString parameters = QStringList{exe.fileName(), address, port, user, password}.join(QLatin1Char(' '));
    desktop.startProgram(updater.filePath(), parameters);
    return true;
}

} // namespace pelmo
