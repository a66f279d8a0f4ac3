#include "app/AppFolders.h"

#include <QDir>

namespace pelmo {

AppFolders AppFolders::createBeside(const QString& executableDir) {
    const QString base = QDir(executableDir).absolutePath() + QLatin1Char('/');
    AppFolders folders{base + QStringLiteral("User Save/"), base + QStringLiteral("User Down/"),
                       base + QStringLiteral("Down Load/"), base + QStringLiteral("Log/User/")};
    for (const QString* dir : {&folders.UserSaveDir, &folders.UserDownDir, &folders.DownloadDir, &folders.LogDir}) {
        QDir().mkpath(*dir);
    }
    return folders;
}

} // namespace pelmo
