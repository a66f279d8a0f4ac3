#include "app/StartupSettings.h"

#include <QSettings>

namespace pelmo {
namespace {

const QString kTargetName = QStringLiteral("Target/Name");
const QString kWriterName = QStringLiteral("Writer/Name");

std::uint16_t portOr(const QSettings& ini, const QString& key, std::uint16_t fallback) {
    bool ok = false;
    const uint value = ini.value(key).toUInt(&ok);
    return ok && value > 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

} // namespace

InstallationSettings ConfigFile::readInstallation() const {
    const QSettings ini(m_path, QSettings::IniFormat);
    InstallationSettings s;
    s.server.host =
        ini.value(QStringLiteral("Server/Host"), QString::fromStdString(s.server.host)).toString().toStdString();
    s.server.port = portOr(ini, QStringLiteral("Server/Port"), s.server.port);
    s.fileServerHost = ini.value(QStringLiteral("FileServer/Host"), s.fileServerHost).toString();
    s.fileServerPort = portOr(ini, QStringLiteral("FileServer/Port"), s.fileServerPort);
    s.fileServerUser = ini.value(QStringLiteral("FileServer/User"), s.fileServerUser).toString();
    s.fileServerPassword = ini.value(QStringLiteral("FileServer/Password"), s.fileServerPassword).toString();
    s.updateUser = ini.value(QStringLiteral("Update/User"), s.updateUser).toString();
    s.updatePassword = ini.value(QStringLiteral("Update/Password"), s.updatePassword).toString();
    return s;
}

StartupSettings ConfigFile::read(const QStringList& arguments, const QString& defaultWriter,
                                 const QString& defaultWorkPage) const {
    StartupSettings s;
    s.installation = readInstallation();
    if (!arguments.isEmpty()) {
        s.writerName = arguments.value(0);
        s.workPage = arguments.value(1);
        s.targetName = arguments.value(2);
        return s;
    }
    const QSettings ini(m_path, QSettings::IniFormat);
    s.workPage = defaultWorkPage;
    s.targetName = ini.value(kTargetName, QStringLiteral("접수")).toString();
    s.writerName = ini.value(kWriterName, defaultWriter).toString();
    return s;
}

void ConfigFile::writeTargetName(const QString& title) const {
    QSettings ini(m_path, QSettings::IniFormat);
    ini.setValue(kTargetName, title);
}

void ConfigFile::writeWriterName(const QString& name) const {
    QSettings ini(m_path, QSettings::IniFormat);
    ini.setValue(kWriterName, name);
}

} // namespace pelmo
