#include "app/AppFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace pelmo {
namespace {

AppFolders foldersUnder(const QString& base) {
    const QString root = QDir(base).absolutePath() + QLatin1Char('/');
    return {root + QStringLiteral("User Save/"),
            root + QStringLiteral("User Down/"),
            root + QStringLiteral("Down Load/"),
            root + QStringLiteral("Log/User/"),
            {}};
}

// Makes every folder; true when all of them exist and can be written.
bool makeAll(const AppFolders& folders) {
    bool usable = true;
    for (const QString* dir : {&folders.UserSaveDir, &folders.UserDownDir, &folders.DownloadDir, &folders.LogDir}) {
        usable = QDir().mkpath(*dir) && QFileInfo(*dir).isWritable() && usable;
    }
    return usable;
}

} // namespace

QString AppFolders::userDataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

AppFolders AppFolders::createBeside(const QString& executableDir, const QString& dataHome) {
    AppFolders beside = foldersUnder(executableDir);
    if (makeAll(beside)) {
        return beside;
    }
    AppFolders fallback = foldersUnder(dataHome + QStringLiteral("/orvane-pelmo"));
    makeAll(fallback);
    fallback.note =
        QStringLiteral("[TfrmMain.FormCreate] the folders cannot be made beside the executable in %1; "
                       "they are in %2")
            .arg(QDir(executableDir).absolutePath(), QDir(dataHome + QStringLiteral("/orvane-pelmo")).absolutePath());
    return fallback;
}

} // namespace pelmo
