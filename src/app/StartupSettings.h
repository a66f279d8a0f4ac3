#pragma once

#include "common/LogSink.h"
#include "protocol/ServerEndpoint.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>

namespace pelmo {

/// The address and credentials of the installation, read from `config.ini` in every case.
struct InstallationSettings {
    ServerEndpoint server;
    QString fileServerHost = QStringLiteral("127.0.0.1");
    std::uint16_t fileServerPort = 21;
    QString fileServerUser = QStringLiteral("orvane");
    QString fileServerPassword = QStringLiteral("#wodrupa!");
    QString updateUser = QStringLiteral("Pelmo_Varsten");
    QString updatePassword = QStringLiteral("#wodrupa!");
};

/// What start-up takes from the command line or `config.ini`.
struct StartupSettings {
    QString writerName; ///< text for the writer-name field
    QString workPage;   ///< work-page code
    QString targetName; ///< exact title of the work program's window
    InstallationSettings installation;
    /// Which files were read, and what could not be read and was replaced by a default, one log
    /// line each (no values of passwords: only the file and port values are ever named).
    QStringList notes;
};

/// Where an installed client looks for `config.ini`, from the process's environment.
struct ConfigPlaces {
    QString workingFile; ///< config.ini in the working folder: when it exists, it alone is read
    QString userFile;    ///< $XDG_CONFIG_HOME/orvane-pelmo/config.ini (~/.config when unset)
    /// Each folder of $XDG_CONFIG_DIRS (/etc/xdg when unset) + "/orvane-pelmo/config.ini", in
    /// the order of precedence: the administrator's files, never written.
    QStringList systemFiles;

    static ConfigPlaces fromEnvironment(const QString& workingDir);
};

/// Reads and writes `config.ini` at a given path, literally (see IniFile): writing a name changes
/// that one line and leaves every other byte of the file as it was, its mode included.
class ConfigFile {
public:
    /// A write that fails is told to `failures`, when given (it is used only by the writes).
    /// `fallbacks` are read-only files consulted, in order, for every key `path` lacks.
    explicit ConfigFile(QString path, LogSink* failures = nullptr, QStringList fallbacks = {})
        : m_path(std::move(path)), m_fallbacks(std::move(fallbacks)), m_failures(failures) {}

    /// The working folder's file when it exists (read alone, as before there were installed
    /// clients); otherwise the user's file, with the administrator's files that exist beneath
    /// it. Names are written to the user's file (its folder made when missing), never to theirs.
    static ConfigFile locate(const ConfigPlaces& places, LogSink* failures = nullptr);

    /// `arguments` are the positional parameters after the program name. With at least one, all
    /// three come from them (missing ones empty) and [Target]/[Writer] are not read; without,
    /// [Target]/Name (default "접수") and [Writer]/Name (default `defaultWriter`) are read and the
    /// work page keeps `defaultWorkPage`. The installation settings are always read.
    StartupSettings read(const QStringList& arguments, const QString& defaultWriter,
                         const QString& defaultWorkPage) const;

    /// [Target]/Name and [Writer]/Name. False when the file could not be read or written (and one
    /// line says so to the failure sink); a file that cannot be read is never written over.
    bool writeTargetName(const QString& title) const;
    bool writeWriterName(const QString& name) const;

    /// The file names are written to.
    const QString& path() const { return m_path; }

private:
    bool writeValue(std::string_view section, std::string_view key, const QString& value) const;

    QString m_path;
    QStringList m_fallbacks;
    /// Only the user's own file gets its folder made: a working folder that went away (a share
    /// disconnected) is not made again.
    bool m_makesItsFolder = false;
    LogSink* m_failures;
};

} // namespace pelmo
