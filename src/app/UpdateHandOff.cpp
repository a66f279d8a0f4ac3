/*
 * Hands the client over to an updater that sits beside its executable, or logs why that cannot
 * happen, and supplies the text telling the user to ask an administrator. Version lookup is
 * forwarded to DesktopServices.
 */
#include "app/UpdateHandOff.h"

#include <QFileInfo>

namespace pelmo {

QString GetExeVersion(DesktopServices& desktop, const QString& path) { return desktop.exeVersion(path); }

QString askAdministratorToUpdateMessage() {
    return QStringLiteral("도움말 서버가 다른 버전의 Orvane Pelmo를 요구합니다.\r\n"
                          "이 컴퓨터에는 자동 업데이트 프로그램이 없으므로, 관리자에게 orvane-pelmo 패키지를 "
                          "업데이트해 달라고 요청하세요.\r\n프로그램을 종료합니다.");
}

// Looks for AutoUpdate.exe in the absolute folder of exePath. When it is missing or not
// executable, one log line explains this and false is returned; otherwise the start is logged
// without the password and handed to startProgram.
bool LaunchAutoUpdate(DesktopServices& desktop, LogSink& log, const QString& exePath, const QString& address,
                      const QString& port, const QString& user, const QString& password) {
    const QFileInfo exe(exePath);
    const QFileInfo updater(exe.absolutePath() + QStringLiteral("/AutoUpdate.exe"));
    const QString prefix = QStringLiteral("[TfrmMain.LaunchAutoUpdate] ");
    if (!updater.exists()) {
        log.addLog(prefix + QStringLiteral("the updater %1 is missing; the client closes without it: %2")
                                .arg(updater.filePath(), askAdministratorToUpdateMessage().replace("\r\n", " ")));
        return false;
    }
    if (!updater.isExecutable()) {
        log.addLog(prefix + QStringLiteral("the updater %1 is not executable; the client closes without it: %2")
                                .arg(updater.filePath(), askAdministratorToUpdateMessage().replace("\r\n", " ")));
        return false;
    }
    // The password never goes into the log.
    log.addLog(prefix +
               QStringLiteral("starting %1 %2 (password not shown)")
                   .arg(updater.filePath(), QStringList{exe.fileName(), address, port, user}.join(QLatin1Char(' '))));
    // The updater's command line is fixed: five values joined by single spaces, no quoting.
    const QString parameters = QStringList{exe.fileName(), address, port, user, password}.join(QLatin1Char(' '));
    // The result of the start is not examined, so true means only that the start was requested.
    desktop.startProgram(updater.filePath(), parameters);
    return true;
}

} // namespace pelmo
