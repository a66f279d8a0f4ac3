/*
 * Chooses and creates the client's four data folders: first beside the executable, then under the
 * user's data home when any of the four cannot be made or written there. foldersUnder only builds
 * the paths. makeAll creates each one through makePrivatePath and checks that it can be written.
 * createBeside returns the first set that works, or else the fallback with its note and usable
 * flag.
 */
#include "app/AppFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace pelmo {
namespace {

AppFolders foldersUnder(const QString& base) {
    // The base is made absolute and given a trailing slash, so each folder keeps the separator the
    // struct promises; for example "/opt/app" gives "/opt/app/User Save/".
    const QString root = QDir(base).absolutePath() + QLatin1Char('/');
    return {root + QStringLiteral("User Save/"),
            root + QStringLiteral("User Down/"),
            root + QStringLiteral("Down Load/"),
            root + QStringLiteral("Log/User/"),
            {}};
}

// Makes `path` with every missing parent, each for its owner alone: the folders hold
// conversations and pictures. Folders that exist keep the mode they have.
bool makePrivatePath(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(absolute).isDir()) {
        return true;
    }
    // Parents are made first, by recursion on the path up to the last slash: "/a/b" recurses on
    // "/a". A slash at index 0 means the parent is the root, so the recursion stops there.
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makePrivatePath(absolute.first(slash))) {
        return false;
    }
    constexpr QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // The mkdir can fail because the folder appeared meanwhile; the isDir check accepts that case.
    return QDir().mkdir(absolute, ownerOnly) || QFileInfo(absolute).isDir();
}

// Makes every folder; true when all of them exist and can be written.
bool makeAll(const AppFolders& folders) {
    bool usable = true;
    for (const QString* dir : {&folders.UserSaveDir, &folders.UserDownDir, &folders.DownloadDir, &folders.LogDir}) {
        // usable is placed last in the expression, so every folder is still attempted after an
        // earlier one fails.
        usable = makePrivatePath(*dir) && QFileInfo(*dir).isWritable() && usable;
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
    // The fallback is returned even when it fails too; the note then names both paths, and usable
    // reports the failure.
    AppFolders fallback = foldersUnder(dataHome + QStringLiteral("/orvane-pelmo"));
    const QString besidePath = QDir(executableDir).absolutePath();
    const QString fallbackPath = QDir(dataHome + QStringLiteral("/orvane-pelmo")).absolutePath();
    fallback.usable = makeAll(fallback);
    fallback.note = fallback.usable
                        ? QStringLiteral("[TfrmMain.FormCreate] the folders cannot be made beside the executable in "
                                         "%1; they are in %2")
                              .arg(besidePath, fallbackPath)
                        : QStringLiteral("[TfrmMain.FormCreate] the folders can be made neither beside the "
                                         "executable in %1 nor in %2: pictures, downloads and the session log "
                                         "cannot be saved")
                              .arg(besidePath, fallbackPath);
    return fallback;
}

} // namespace pelmo
