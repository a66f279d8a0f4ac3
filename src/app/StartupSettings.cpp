#include "app/StartupSettings.h"

#include "app/IniFile.h"

#include <QSaveFile>

namespace pelmo {
namespace {

QString textOr(const IniFile& ini, std::string_view section, std::string_view key, const QString& fallback) {
    return ini.value(section, key).value_or(fallback);
}

std::uint16_t portOr(const IniFile& ini, std::string_view section, std::uint16_t fallback) {
    bool ok = false;
    const uint value = ini.value(section, "Port").value_or(QString()).toUInt(&ok);
    return ok && value > 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

InstallationSettings readInstallation(const IniFile& ini) {
    InstallationSettings s;
    s.server.host = textOr(ini, "Server", "Host", QString::fromStdString(s.server.host)).toStdString();
    s.server.port = portOr(ini, "Server", s.server.port);
    s.fileServerHost = textOr(ini, "FileServer", "Host", s.fileServerHost);
    s.fileServerPort = portOr(ini, "FileServer", s.fileServerPort);
    s.fileServerUser = textOr(ini, "FileServer", "User", s.fileServerUser);
    s.fileServerPassword = textOr(ini, "FileServer", "Password", s.fileServerPassword);
    s.updateUser = textOr(ini, "Update", "User", s.updateUser);
    s.updatePassword = textOr(ini, "Update", "Password", s.updatePassword);
    return s;
}

} // namespace

StartupSettings ConfigFile::read(const QStringList& arguments, const QString& defaultWriter,
                                 const QString& defaultWorkPage) const {
    // A file that cannot be read gives the defaults, as a missing one does.
    const IniFile ini = IniFile::load(m_path).value_or(IniFile(QByteArray()));
    StartupSettings s;
    s.installation = readInstallation(ini);
    if (!arguments.isEmpty()) {
        s.writerName = arguments.value(0);
        s.workPage = arguments.value(1);
        s.targetName = arguments.value(2);
        return s;
    }
    s.workPage = defaultWorkPage;
    s.targetName = textOr(ini, "Target", "Name", QStringLiteral("접수"));
    s.writerName = textOr(ini, "Writer", "Name", defaultWriter);
    return s;
}

bool ConfigFile::writeValue(std::string_view section, std::string_view key, const QString& value) const {
    const std::optional<IniFile> ini = IniFile::load(m_path);
    if (!ini) {
        return false; // unreadable: better not written than written over
    }
    const QByteArray updated = ini->withValue(section, key, value);
    if (updated == ini->bytes() && !updated.isEmpty()) {
        return true;
    }
    QSaveFile file(m_path);
    return file.open(QIODevice::WriteOnly) && file.write(updated) == updated.size() && file.commit();
}

bool ConfigFile::writeTargetName(const QString& title) const { return writeValue("Target", "Name", title); }

bool ConfigFile::writeWriterName(const QString& name) const { return writeValue("Writer", "Name", name); }

} // namespace pelmo
