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
    /// What could not be read and was replaced by a default, one log line each (no values of
    /// passwords: only the file and port values are ever named).
    QStringList notes;
};

/// Reads and writes `config.ini` at a given path, literally (see IniFile): writing a name changes
/// that one line and leaves every other byte of the file as it was, its mode included.
class ConfigFile {
public:
    /// A write that fails is told to `failures`, when given (it is used only by the writes).
    explicit ConfigFile(QString path, LogSink* failures = nullptr) : m_path(std::move(path)), m_failures(failures) {}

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

    const QString& path() const { return m_path; }

private:
    bool writeValue(std::string_view section, std::string_view key, const QString& value) const;

    QString m_path;
    LogSink* m_failures;
};

} // namespace pelmo
