#include "app/StartupSettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

class ConfigFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ConfigFile config{dir.filePath("config.ini")};
    void set(const QString& key, const QVariant& value) {
        QSettings(config.path(), QSettings::IniFormat).setValue(key, value);
    }
};

TEST_F(ConfigFileTest, WithoutFileOrParametersTheDefaultsApply) {
    const StartupSettings s = config.read({}, "홍길동", "0811");
    EXPECT_EQ(s.targetName, "접수");
    EXPECT_EQ(s.writerName, "홍길동");
    EXPECT_EQ(s.workPage, "0811");
    EXPECT_EQ(s.installation.server.host, "127.0.0.1");
    EXPECT_EQ(s.installation.server.port, 30010);
    EXPECT_EQ(s.installation.fileServerPort, 21);
    EXPECT_EQ(s.installation.updateUser, "Pelmo_Varsten");
    EXPECT_EQ(s.installation.updatePassword, "#wodrupa!");
    EXPECT_FALSE(QFile::exists(config.path()));
}

TEST_F(ConfigFileTest, ParametersReplaceTargetAndWriterButNotTheInstallation) {
    set("Target/Name", "from config");
    set("Writer/Name", "from config");
    set("Server/Host", "help.example");
    set("Server/Port", 40010);
    const struct {
        QStringList arguments;
        const char *writer, *page, *target;
    } cases[] = {
        {{"kim"}, "kim", "", ""},
        {{"kim", "0900"}, "kim", "0900", ""},
        {{"kim", "0900", "업무 프로그램"}, "kim", "0900", "업무 프로그램"},
        {{}, "from config", "0811", "from config"},
    };
    for (const auto& c : cases) {
        const StartupSettings s = config.read(c.arguments, "홍길동", "0811");
        EXPECT_EQ(s.writerName, QString::fromUtf8(c.writer));
        EXPECT_EQ(s.workPage, QString::fromUtf8(c.page));
        EXPECT_EQ(s.targetName, QString::fromUtf8(c.target));
        EXPECT_EQ(s.installation.server.host, "help.example");
        EXPECT_EQ(s.installation.server.port, 40010);
    }
}

TEST_F(ConfigFileTest, NamesWrittenAreReadAtTheNextStart) {
    config.writeWriterName("이순신");
    config.writeTargetName("접수 (2)");
    const StartupSettings s = ConfigFile(config.path()).read({}, "홍길동", "0811");
    EXPECT_EQ(s.writerName, "이순신");
    EXPECT_EQ(s.targetName, "접수 (2)");
}

TEST_F(ConfigFileTest, AnUnreadablePortKeepsTheDefault) {
    set("Server/Port", "not a port");
    set("FileServer/Port", 70000);
    const StartupSettings s = config.read({}, "홍길동", "0811");
    EXPECT_EQ(s.installation.server.port, 30010);
    EXPECT_EQ(s.installation.fileServerPort, 21);
}

} // namespace
} // namespace pelmo::test
