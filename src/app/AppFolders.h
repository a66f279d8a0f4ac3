#pragma once

#include <QString>

namespace pelmo {

/// The client's four folders, each with a trailing separator.
struct AppFolders {
    QString UserSaveDir;
    QString UserDownDir;
    QString DownloadDir;
    QString LogDir;
    /// Empty when the folders are beside the executable; otherwise the log line that says where
    /// they went and why.
    QString note;

    /// The four folders under `executableDir`, created with their parents when missing (in the
    /// order user save, user down, download, log). Where one of them cannot be made or written
    /// there (an installed client), all four go under `dataHome` + "/orvane-pelmo/" instead.
    /// A folder that cannot be made in either place is not reported: writes into it fail where
    /// they happen.
    static AppFolders createBeside(const QString& executableDir, const QString& dataHome = userDataHome());

    /// $XDG_DATA_HOME, or ~/.local/share when it is not set.
    static QString userDataHome();
};

} // namespace pelmo
