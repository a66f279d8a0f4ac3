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
    /// they went and why, or that neither place can hold them.
    QString note;
    /// False when the folders could be made and written in neither place: pictures, downloads
    /// and the session log cannot be saved in this run.
    bool usable = true;

    /// The four folders under `executableDir`, created with their parents when missing (in the
    /// order user save, user down, download, log), each it creates readable by its owner alone
    /// (0700); folders that exist keep their mode. Where one of them cannot be made or written
    /// there (an installed client), all four go under `dataHome` + "/orvane-pelmo/" instead.
    /// When neither place works the folders are those under `dataHome`, `usable` is false and
    /// the note says so; writes into them fail where they happen.
    static AppFolders createBeside(const QString& executableDir, const QString& dataHome = userDataHome());

    /// $XDG_DATA_HOME, or ~/.local/share when it is not set.
    static QString userDataHome();
};

} // namespace pelmo
