#include "app/StartupSettings.h"

#include "app/IniFile.h"

#include <QSaveFile>

namespace pelmo {
namespace {

QString textOr(const IniFile& ini, std::string_view section, std::string_view key, const QString& fallback) {
    return ini.value(section, key).value_or(fallback);
}

std::uint16_t portOr(const IniFile& ini, std::string_view section, std::uint16_t fallback, QStringList& notes) {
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

InstallationSettings readInstallation(const IniFile& ini, QStringList& notes) {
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

} // namespace

StartupSettings ConfigFile::read(const QStringList& arguments, const QString& defaultWriter,
                                 const QString& defaultWorkPage) const {
    // A file that cannot be read gives the defaults, as a missing one does, and says so.
    const std::optional<IniFile> loaded = IniFile::load(m_path);
    const IniFile ini = loaded.value_or(IniFile(QByteArray()));
    StartupSettings s;
    if (!loaded) {
        s.notes << QStringLiteral("config.ini: %1 cannot be read; the defaults are used").arg(m_path);
    }
    s.installation = readInstallation(ini, s.notes);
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
    if (updated == ini->bytes() && !updated.isEmpty()) {
        return true;
    }
    // QSaveFile gives the new file the mode of the one it replaces.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(updated) != updated.size() || !file.commit()) {
        return failed(QStringLiteral("%1 cannot be written (%2)").arg(m_path, file.errorString()));
    }
    return true;
}

bool ConfigFile::writeTargetName(const QString& title) const { return writeValue("Target", "Name", title); }

bool ConfigFile::writeWriterName(const QString& name) const { return writeValue("Writer", "Name", name); }

} // namespace pelmo
