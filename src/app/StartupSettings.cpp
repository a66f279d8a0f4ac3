/*
 * Finds the config.ini files for one start, reads the start-up and installation settings from
 * them, and writes single names back. fromEnvironment builds the candidate paths. locate picks
 * either the working folder's file alone, or the user's file followed by the system files that
 * exist. read layers every readable file, so each key comes from the first file that has it.
 * writeValue rewrites only m_path, never a fallback, through IniFile and QSaveFile.
 */
#include "app/StartupSettings.h"

#include "app/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

namespace pelmo {
namespace {

// Appended both to the user's config folder and to each system folder, so every candidate ends in
// the same subfolder and file name.
constexpr QLatin1StringView kConfigInFolder("/orvane-pelmo/config.ini");

/// The files read for one start, the one written to first: a key comes from the first that has it.
class LayeredIni {
public:
    void add(IniFile file) { m_files.push_back(std::move(file)); }
    // Files are searched in the order they were added, so the first file given to add wins;
    // nullopt only when no file has the key.
    std::optional<QString> value(std::string_view section, std::string_view key) const {
        for (const IniFile& file : m_files) {
            if (auto found = file.value(section, key)) {
                return found;
            }
        }
        return std::nullopt;
    }

private:
    std::vector<IniFile> m_files;
};

// The fallback is used only when no layered file has the key at all.
QString textOr(const LayeredIni& ini, std::string_view section, std::string_view key, const QString& fallback) {
    return ini.value(section, key).value_or(fallback);
}

// A missing key gives the fallback silently; text such as "0", "70000" or "abc" also gives the
// fallback but adds a note, e.g. [FileServer] Port "70000" with the default 21.
std::uint16_t portOr(const LayeredIni& ini, std::string_view section, std::uint16_t fallback, QStringList& notes) {
    const std::optional<QString> text = ini.value(section, "Port");
    if (!text) {
        return fallback;
    }
    bool ok = false;
    const uint value = text->toUInt(&ok);
    if (ok && value > 0 && value <= 65535) {
        return static_cast<std::uint16_t>(value);
    }
    notes << QStringLiteral("config.ini: [%1] Port \"%2\" is not a port number; %3 is used")
                 .arg(QString::fromUtf8(section.data(), static_cast<qsizetype>(section.size())), *text)
                 .arg(fallback);
    return fallback;
}

// Starts from the InstallationSettings defaults and overrides each field present in [Server],
// [FileServer] or [Update]; the server host goes through QString and back to std::string.
InstallationSettings readInstallation(const LayeredIni& ini, QStringList& notes) {
    InstallationSettings s;
    s.server.host = textOr(ini, "Server", "Host", QString::fromStdString(s.server.host)).toStdString();
    s.server.port = portOr(ini, "Server", s.server.port, notes);
    s.fileServerHost = textOr(ini, "FileServer", "Host", s.fileServerHost);
    s.fileServerPort = portOr(ini, "FileServer", s.fileServerPort, notes);
    s.fileServerUser = textOr(ini, "FileServer", "User", s.fileServerUser);
    s.fileServerPassword = textOr(ini, "FileServer", "Password", s.fileServerPassword);
    s.updateUser = textOr(ini, "Update", "User", s.updateUser);
    s.updatePassword = textOr(ini, "Update", "Password", s.updatePassword);
    return s;
}

// An unset variable gives an empty path, which isAbsolutePath rejects below, so the defaults
// apply.
QString environmentPath(const char* name) { return QFile::decodeName(qgetenv(name)); }

} // namespace

// Example: with XDG_CONFIG_HOME unset and XDG_CONFIG_DIRS "/opt/x:rel::", userFile is
// ~/.config/orvane-pelmo/config.ini and systemFiles holds only /opt/x/orvane-pelmo/config.ini,
// because empty parts are skipped and relative ones removed.
ConfigPlaces ConfigPlaces::fromEnvironment(const QString& workingDir) {
    ConfigPlaces places;
    places.workingFile = QDir(workingDir).absoluteFilePath(QStringLiteral("config.ini"));
    // Relative entries are ignored, as the XDG base directory rules ask.
    QString configHome = environmentPath("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(configHome)) {
        configHome = QDir::homePath() + QStringLiteral("/.config");
    }
    places.userFile = configHome + kConfigInFolder;
    QStringList dirs = environmentPath("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    dirs.removeIf([](const QString& dir) { return !QDir::isAbsolutePath(dir); });
    if (dirs.isEmpty()) {
        dirs << QStringLiteral("/etc/xdg");
    }
    for (const QString& dir : dirs) {
        places.systemFiles << dir + kConfigInFolder;
    }
    return places;
}

// Only existence is checked here, not readability. The working file, when present, gets no
// fallbacks and no folder making. System files are filtered to those existing now, while the
// user's file is chosen even when it does not exist.
ConfigFile ConfigFile::locate(const ConfigPlaces& places, LogSink* failures) {
    if (QFileInfo::exists(places.workingFile)) {
        return ConfigFile(places.workingFile, failures);
    }
    QStringList present;
    for (const QString& file : places.systemFiles) {
        if (QFileInfo::exists(file)) {
            present << file;
        }
    }
    ConfigFile users(places.userFile, failures, present);
    // Set after construction because the constructor takes no such flag.
    users.m_makesItsFolder = true;
    return users;
}

// A path that loads but does not exist is neither layered nor listed. The notes get one "read"
// line when any file was read, or one "none found" line when nothing was read and nothing failed.
StartupSettings ConfigFile::read(const QStringList& arguments, const QString& defaultWriter,
                                 const QString& defaultWorkPage) const {
    StartupSettings s;
    LayeredIni ini;
    QStringList read;
    // m_path comes first, so its keys take precedence over every fallback.
    for (const QString& path : QStringList{m_path} + m_fallbacks) {
        // A file that cannot be read gives the defaults, as a missing one does, and says so.
        const std::optional<IniFile> loaded = IniFile::load(path);
        if (!loaded) {
            s.notes << QStringLiteral("config.ini: %1 cannot be read; the defaults are used").arg(path);
        } else if (QFileInfo::exists(path)) {
            ini.add(*loaded);
            read << path;
        }
    }
    if (!read.isEmpty()) {
        s.notes << QStringLiteral("config.ini: read %1").arg(read.join(QStringLiteral(", then ")));
    } else if (s.notes.isEmpty()) {
        s.notes << QStringLiteral("config.ini: none found; the defaults are used, names are saved to %1").arg(m_path);
    }
    // Read before the arguments check, so the installation comes from the files in both branches;
    // port notes follow the file notes.
    s.installation = readInstallation(ini, s.notes);
    // Example: arguments {"W"} gives writerName "W" and empty workPage and targetName, since
    // QStringList::value returns an empty string past the end.
    if (!arguments.isEmpty()) {
        s.writerName = arguments.value(0);
        s.workPage = arguments.value(1);
        s.targetName = arguments.value(2);
        return s;
    }
    // Without arguments the work page never comes from a file.
    s.workPage = defaultWorkPage;
    s.targetName = textOr(ini, "Target", "Name", QStringLiteral("접수"));
    s.writerName = textOr(ini, "Writer", "Name", defaultWriter);
    return s;
}

// Loads the current bytes, derives the updated bytes, skips the write when nothing changes, and
// otherwise replaces the file in one commit. Each failure goes through `failed`, which logs one
// line when a sink is set and returns false.
bool ConfigFile::writeValue(std::string_view section, std::string_view key, const QString& value) const {
    const auto failed = [&](const QString& why) {
        if (m_failures != nullptr) {
            m_failures->addLog(QStringLiteral("[ConfigFile] config.ini: [%1] %2 is not saved: %3")
                                   .arg(QString::fromUtf8(section.data(), static_cast<qsizetype>(section.size())),
                                        QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), why));
        }
        return false;
    };
    const std::optional<IniFile> ini = IniFile::load(m_path);
    if (!ini) {
        // Better not written than written over.
        return failed(QStringLiteral("%1 cannot be read").arg(m_path));
    }
    const QByteArray updated = ini->withValue(section, key, value);
    // Only a non-empty, unchanged result skips the write; an empty result is still written.
    if (updated == ini->bytes() && !updated.isEmpty()) {
        return true;
    }
    // The mkpath result is not checked; a folder that could not be made makes the open below fail,
    // and that failure is reported.
    if (m_makesItsFolder) {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
    }
    // QSaveFile gives the new file the mode of the one it replaces.
    QSaveFile file(m_path);
    // Short-circuiting calls commit only after a complete write; otherwise QSaveFile discards its
    // temporary file and the existing file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(updated) != updated.size() || !file.commit()) {
        return failed(QStringLiteral("%1 cannot be written (%2)").arg(m_path, file.errorString()));
    }
    return true;
}

// Thin wrappers that fix the section and key for the two names that start-up writes back.
bool ConfigFile::writeTargetName(const QString& title) const { return writeValue("Target", "Name", title); }

bool ConfigFile::writeWriterName(const QString& name) const { return writeValue("Writer", "Name", name); }

} // namespace pelmo
