#pragma once

#include "capture/platform/DesktopServices.h"
#include "common/LogSink.h"

#include <QString>

namespace pelmo {

/// The version text of the executable at `path` ("major.minor.release.build"), empty when it
/// carries no version record.
QString GetExeVersion(DesktopServices& desktop, const QString& path);

/// What the user is told when the server expects another version and no updater can be started
/// (a client installed as a package, which only the administrator updates).
QString askAdministratorToUpdateMessage();

/// Starts "AutoUpdate.exe" from the folder of `exePath` with the five values "<exe file name>
/// <address> <port> <user> <password>" separated by single spaces, without waiting for it.
/// Logs one line first: the updater and its values without the password, or why it cannot be
/// started (then with askAdministratorToUpdateMessage). Returns false, starting nothing, when the updater file is
/// missing or not executable; true once its start was requested (a failed start is not reported).
bool LaunchAutoUpdate(DesktopServices& desktop, LogSink& log, const QString& exePath, const QString& address,
                      const QString& port, const QString& user, const QString& password);

} // namespace pelmo
