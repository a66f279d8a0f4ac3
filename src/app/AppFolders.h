#pragma once

#include <QString>

namespace pelmo {

/// The folders beside the executable, each with a trailing separator.
struct AppFolders {
    QString UserSaveDir;
    QString UserDownDir;
    QString DownloadDir;
    QString LogDir;

    /// The four paths under `executableDir`, created with their parents when missing (in the order
    /// user save, user down, download, log). A folder that cannot be created is not reported:
    /// writes into it fail where they happen.
    static AppFolders createBeside(const QString& executableDir);
};

} // namespace pelmo
