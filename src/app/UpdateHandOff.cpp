#include "app/UpdateHandOff.h"

#include <QFileInfo>

namespace pelmo {

QString GetExeVersion(DesktopServices& desktop, const QString& path) { return desktop.exeVersion(path); }

bool LaunchAutoUpdate(DesktopServices& desktop, const QString& exePath, const QString& address, const QString& port,
                      const QString& user, const QString& password) {
    const QFileInfo exe(exePath);
    const QString updater = exe.absolutePath() + QStringLiteral("/AutoUpdate.exe");
    if (!QFileInfo::exists(updater)) {
        return false;
    }
    // The updater's command line is fixed: five values joined by single spaces, no quoting.
    const QString parameters = QStringList{exe.fileName(), address, port, user, password}.join(QLatin1Char(' '));
    desktop.startProgram(updater, parameters);
    return true;
}

} // namespace pelmo
