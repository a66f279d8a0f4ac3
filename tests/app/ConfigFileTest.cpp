/*
 * Tests ConfigFile, which reads startup settings from INI files and writes back only the writer
 * and target names. Each ConfigFileTest starts with a fresh temporary folder and no config.ini. A
 * test fills the file either through QSettings in set() or as raw bytes with writeFile(). read()
 * takes the command-line arguments plus writer and work-page defaults, and returns StartupSettings
 * with notes on what was read. The write methods return false when the file cannot be rewritten,
 * and they must leave the rest of a hand-written file byte for byte. InstalledConfigTest covers
 * how locate() picks among working, user and system files, and ConfigPlacesTest covers how those
 * paths come from the XDG variables.
 */
#include "FileModes.h"
#include "app/StartupSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

class ConfigFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Declared after dir because members are built in declaration order and this initializer needs
    // the temporary folder's path. Building the object does not create the file.
    ConfigFile config{dir.filePath("config.ini")};
    // The temporary QSettings is destroyed at the end of the statement, which syncs the value to
    // disk, so the next read() sees it. "Section/Key" is stored as Key= under [Section].
    void set(const QString& key, const QVariant& value) {
        QSettings(config.path(), QSettings::IniFormat).setValue(key, value);
    }
};

TEST_F(ConfigFileTest, WithoutFileOrParametersTheDefaultsApply) {
    // The last two arguments are the writer and work page used when neither the arguments nor a
    // file give one. Every other field below comes from built-in defaults.
    const StartupSettings s = config.read({}, "홍길동", "0811");
    EXPECT_EQ(s.targetName, "접수");
    EXPECT_EQ(s.writerName, "홍길동");
    EXPECT_EQ(s.workPage, "0811");
    EXPECT_EQ(s.installation.server.host, "127.0.0.1");
    EXPECT_EQ(s.installation.server.port, 30010);
    EXPECT_EQ(s.installation.fileServerPort, 21);
    EXPECT_EQ(s.installation.updateUser, "Pelmo_Varsten");
    EXPECT_EQ(s.installation.updatePassword, "#wodrupa!");
    // Reading with no file must not create one.
    EXPECT_FALSE(QFile::exists(config.path()));
}

TEST_F(ConfigFileTest, ParametersReplaceTargetAndWriterButNotTheInstallation) {
    set("Target/Name", "from config");
    set("Writer/Name", "from config");
    set("Server/Host", "help.example");
    set("Server/Port", 40010);
    // Arguments are positional: writer, work page, target. Once any argument is given, a missing
    // page or target comes out empty instead of falling back, so {"kim"} gives page "" and target
    // "". Only {} takes the file's names and the passed page "0811". The server values come from
    // the file in every case.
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
        // The table holds UTF-8 char pointers, some with Korean text, so they are decoded before
        // comparing with QString.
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
    // A second ConfigFile on the same path proves the names reached the disk rather than staying
    // in the first object.
    const StartupSettings s = ConfigFile(config.path()).read({}, "홍길동", "0811");
    EXPECT_EQ(s.writerName, "이순신");
    EXPECT_EQ(s.targetName, "접수 (2)");
}

// A config.ini as people write it by hand on the installation's machines: comments, odd
// spacing and letter case, ";" "\\" and "," inside values, CR LF line ends and a comment and a value
// in the Korean ANSI code page.
QByteArray handWritten() {
    // Encoded in the CP949 code page, not UTF-8. The target is expected back as the same Korean
    // text, so read() must decode such values from that code page.
    const QByteArray ansi = QStringEncoder("CP949").encode(QStringLiteral("업무 화면 설명"));
    const QByteArray ansiTarget = QStringEncoder("CP949").encode(QStringLiteral("접수"));
    // The bytes test how read() handles hand-written forms. Section and key case are mixed
    // ([server], [WRITER], name). There are spaces around keys, "=" and values, and a repeated
    // Name where the first wins. Values contain ';', '\\' and ',', which must stay literal, so
    // "name = Kim, Minsu ;team 2" reads as "Kim, Minsu ;team 2".
    return QByteArray("; Orvane Pelmo settings\r\n"
                      "; ") +
           ansi +
           "\r\n"
           "\r\n"
           "[server]\r\n"
           "  HOST = help-server.example  \r\n"
           "port=40010\r\n"
           "\r\n"
           "[Update]\r\n"
           "Folder=C:\\Program Files\\Pelmo\r\n"
           "User=Pelmo_Varsten;admin\r\n"
           "\r\n"
           "[Target]\r\n"
           "Name=" +
           ansiTarget +
           "\r\n"
           "Name=second one is ignored\r\n"
           "\r\n"
           "[WRITER]\r\n"
           "; the name below is the writer's\r\n"
           "name = Kim, Minsu ;team 2\r\n"
           "\r\n"
           "[FileServer]\r\n"
           "Password=a;b\\c,d\r\n";
}

// A failed ASSERT_TRUE in a void helper only returns from the helper, and the calling test goes
// on. The write itself is not checked.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The marker makes a failed open compare unequal to any expected content, including an empty file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST_F(ConfigFileTest, AHandWrittenFileIsReadLiterally) {
    writeFile(config.path(), handWritten());
    const StartupSettings s = config.read({}, "홍길동", "0811");
    EXPECT_EQ(s.writerName, "Kim, Minsu ;team 2");
    EXPECT_EQ(s.targetName, "접수");
    // Leading and trailing spaces around the value are trimmed.
    EXPECT_EQ(s.installation.server.host, "help-server.example");
    EXPECT_EQ(s.installation.server.port, 40010);
    EXPECT_EQ(s.installation.updateUser, "Pelmo_Varsten;admin");
    EXPECT_EQ(s.installation.fileServerPassword, "a;b\\c,d");
    EXPECT_EQ(s.installation.fileServerUser, "orvane"); // missing: the default
}

// The file is written from the bytes that are later compared, so any change outside the writer
// line shows up in the comparison.
TEST_F(ConfigFileTest, AnExitChangesOnlyTheWriterLine) {
    const QByteArray original = handWritten();
    writeFile(config.path(), original);
    ASSERT_TRUE(config.writeWriterName("이순신"));
    QByteArray expected = original;
    // Only the value changes. "name = " keeps its spacing and case, and the line keeps CR LF. The
    // new value is UTF-8 while the target line stays CP949.
    expected.replace("name = Kim, Minsu ;team 2\r\n", "name = " + QStringLiteral("이순신").toUtf8() + "\r\n");
    EXPECT_EQ(readFile(config.path()), expected);
    // A fresh object still reads the name back from the file, which now mixes UTF-8 and CP949.
    EXPECT_EQ(ConfigFile(config.path()).read({}, "홍길동", "0811").writerName, "이순신");

    // The name read back and written again leaves the file as it is.
    ASSERT_TRUE(config.writeWriterName("이순신"));
    // Writing the name the file already holds must leave identical bytes.
    EXPECT_EQ(readFile(config.path()), expected);
}

// Each case shows where a missing Name goes. It is inserted at the end of an existing [Writer]
// section, before the blank line. A file that lacks a final newline gets one first. A file without
// [Writer] gets a new section appended. The line end copies the file's own: CR LF in the third
// case, "\n" for an empty file.
TEST_F(ConfigFileTest, AMissingNameIsAddedToItsSectionOrInANewOne) {
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"[Writer]\nTeam=2\n\n[Target]\nName=x\n", "[Writer]\nTeam=2\nName=kim\n\n[Target]\nName=x\n"},
        {"[Writer]", "[Writer]\nName=kim\n"},
        {"; only a comment\r\n[Target]\r\nName=x",
         "; only a comment\r\n[Target]\r\nName=x\r\n[Writer]\r\nName=kim\r\n"},
        {"", "[Writer]\nName=kim\n"},
    };
    // writeFile overwrites the same path, so each case starts from its own bytes.
    for (const auto& c : cases) {
        writeFile(config.path(), c.before);
        ASSERT_TRUE(config.writeWriterName("kim"));
        EXPECT_EQ(readFile(config.path()), c.after) << c.before.toStdString();
    }
    QFile::remove(config.path());
    // Each CR and LF in the name becomes a space, so "kim\r\nName=evil" stays on one line as "kim
    // Name=evil" and adds no key.
    ASSERT_TRUE(config.writeWriterName("kim\r\nName=evil"));
    EXPECT_EQ(readFile(config.path()), "[Writer]\nName=kim  Name=evil\n");
}

TEST_F(ConfigFileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // The path exists but cannot be read as a file, so the write must refuse rather than replace
    // it.
    ASSERT_TRUE(QDir(dir.path()).mkpath("config.ini")); // a folder by the name cannot be read as a file
    EXPECT_FALSE(config.writeWriterName("kim"));
    EXPECT_TRUE(QFileInfo(config.path()).isDir());
    const StartupSettings s = config.read({}, "홍길동", "0811");
    // read() falls back to the default passed in and reports the reason in a single note.
    EXPECT_EQ(s.writerName, "홍길동");
    EXPECT_EQ(s.notes, QStringList{"config.ini: " + config.path() + " cannot be read; the defaults are used"});
}

// Collects every logged line so a test can check the exact messages.
struct LinesLog final : LogSink {
    void addLog(const QString& line) override { lines << line; }
    QStringList lines;
};

// The two failures are worded differently. A path whose folder is missing "cannot be written",
// followed by a system reason, so only the prefix is compared. A path that is a folder fails at
// the reading step and "cannot be read".
TEST_F(ConfigFileTest, AWriteThatFailsIsLoggedWithWhatIsNotSaved) {
    LinesLog log;
    // A working folder that went away (a share disconnected) and a name that is not a file.
    const ConfigFile gone(dir.filePath("gone/config.ini"), &log);
    EXPECT_FALSE(gone.writeWriterName("kim"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("config.ini"));
    const ConfigFile folder(config.path(), &log);
    EXPECT_FALSE(folder.writeTargetName("업무"));
    // Each failed write logs exactly one line.
    ASSERT_EQ(log.lines.size(), 2) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines[0].startsWith("[ConfigFile] config.ini: [Writer] Name is not saved: " + gone.path() +
                                        " cannot be written ("))
        << log.lines[0].toStdString();
    EXPECT_EQ(log.lines[1],
              "[ConfigFile] config.ini: [Target] Name is not saved: " + config.path() + " cannot be read");
}

TEST_F(ConfigFileTest, AWriteKeepsTheModeTheFileWasGiven) {
    set("Writer/Name", "kim");
    // 0640: owner read and write, group read.
    const QFileDevice::Permissions byHand = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(config.path(), byHand));
    // With umask 077 a newly created file would get 0600, so 0640 afterwards shows the write kept
    // the file's earlier mode. The destructor restores the old umask.
    const ProcessUmask strict(077);
    ASSERT_TRUE(config.writeWriterName("이순신"));
    EXPECT_EQ(modeOf(config.path()), 0640u);
}

TEST_F(ConfigFileTest, AnUnreadablePortKeepsTheDefault) {
    set("Server/Port", "not a port");
    set("FileServer/Port", 70000);
    const StartupSettings s = config.read({}, "홍길동", "0811");
    EXPECT_EQ(s.installation.server.port, 30010);
    EXPECT_EQ(s.installation.fileServerPort, 21);
    // After the "read" note, each rejected port adds its own note naming the section, the raw text
    // and the default used.
    EXPECT_EQ(s.notes, QStringList({"config.ini: read " + config.path(),
                                    R"(config.ini: [Server] Port "not a port" is not a port number; 30010 is used)",
                                    R"(config.ini: [FileServer] Port "70000" is not a port number; 21 is used)"}));
}

// An installed client: no config.ini in the working folder, the administrator's files in the
// system folders, the user's own file (made by the first name saved) in the user's folder.
class InstalledConfigTest : public ::testing::Test {
protected:
    // The folder of the user's file is not made, so a write must create it. systemFiles[0] comes
    // first in the search.
    void SetUp() override {
        places.workingFile = dir.filePath("work/config.ini");
        places.userFile = dir.filePath("home/.config/orvane-pelmo/config.ini");
        places.systemFiles = {dir.filePath("site/orvane-pelmo/config.ini"),
                              dir.filePath("etc/orvane-pelmo/config.ini")};
        for (const char* folder : {"work", "site/orvane-pelmo", "etc/orvane-pelmo"}) {
            ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        }
    }
    QTemporaryDir dir;
    ConfigPlaces places;
};

TEST_F(InstalledConfigTest, TheAdministratorsFilesFillWhatTheUsersLacksAndAreNeverWritten) {
    const QByteArray administrators = "; the installation's servers\n[Server]\nHost=help.example\nPort=40010\n"
                                      "[FileServer]\nHost=files.example\n[Writer]\nName=관리자\n";
    writeFile(places.systemFiles[1], administrators);
    writeFile(places.systemFiles[0], "[FileServer]\nHost=site-files.example\n");
    // With no working file, locate() returns the user's path even though that file does not exist
    // yet.
    const ConfigFile first = ConfigFile::locate(places);
    EXPECT_EQ(first.path(), places.userFile);
    StartupSettings s = first.read({}, "홍길동", "0811");
    EXPECT_EQ(s.installation.server.host, "help.example");
    EXPECT_EQ(s.installation.server.port, 40010);
    // The system files are merged in list order, so index 0 overrides the same key in index 1.
    EXPECT_EQ(s.installation.fileServerHost, "site-files.example"); // the first system folder wins
    EXPECT_EQ(s.writerName, "관리자");
    EXPECT_EQ(s.notes, QStringList{"config.ini: read " + places.systemFiles.join(", then ")});

    // The name goes to the user's file, whose folder does not exist yet; the next start reads
    // it there and still takes the servers from the administrator.
    ASSERT_TRUE(first.writeWriterName("이순신"));
    EXPECT_EQ(readFile(places.systemFiles[1]), administrators);
    // Only the written section goes to the user's file, and the administrator's file is left as it
    // was.
    EXPECT_EQ(readFile(places.userFile), "[Writer]\nName=이순신\n");
    s = ConfigFile::locate(places).read({}, "홍길동", "0811");
    // The user's file is read first, so its Name overrides the administrator's, while the servers
    // still come from the system file.
    EXPECT_EQ(s.writerName, "이순신");
    EXPECT_EQ(s.installation.server.port, 40010);
    EXPECT_EQ(s.notes,
              QStringList{"config.ini: read " + places.userFile + ", then " + places.systemFiles.join(", then ")});
}

TEST_F(InstalledConfigTest, AConfigInTheWorkingFolderIsReadAloneAndWrittenThere) {
    writeFile(places.systemFiles[1], "[Server]\nPort=40010\n");
    writeFile(places.workingFile, "[Target]\nName=업무\n");
    const ConfigFile config = ConfigFile::locate(places);
    const StartupSettings s = config.read({}, "홍길동", "0811");
    EXPECT_EQ(s.targetName, "업무");
    // A working-folder file is read alone, so the system file's port 40010 is ignored and the
    // default applies.
    EXPECT_EQ(s.installation.server.port, 30010);
    EXPECT_EQ(s.notes, QStringList{"config.ini: read " + places.workingFile});
    ASSERT_TRUE(config.writeWriterName("kim"));
    // The write goes to the working file, and no user file appears.
    EXPECT_FALSE(QFile::exists(places.userFile));
}

TEST_F(InstalledConfigTest, WithNoFileAnywhereTheLogSaysWhereNamesWillGo) {
    const StartupSettings s = ConfigFile::locate(places).read({}, "홍길동", "0811");
    EXPECT_EQ(s.writerName, "홍길동");
    EXPECT_EQ(s.notes,
              QStringList{"config.ini: none found; the defaults are used, names are saved to " + places.userFile});
}

// fromEnvironment puts the user file under XDG_CONFIG_HOME, or ~/.config when that is empty or
// relative. It puts one system file under each absolute entry of the colon-separated
// XDG_CONFIG_DIRS, and uses /etc/xdg when none remain. So "rel::/c" keeps only /c.
TEST(ConfigPlacesTest, FollowTheDesktopsFolderVariables) {
    const struct {
        const char *configHome, *configDirs;
        QString user;
        QStringList system;
    } cases[] = {
        {"/u/cfg",
         "/a:/b",
         "/u/cfg/orvane-pelmo/config.ini",
         {"/a/orvane-pelmo/config.ini", "/b/orvane-pelmo/config.ini"}},
        // Unset, empty or relative entries fall back to the defaults, as the desktop's rules say.
        {"", "", QDir::homePath() + "/.config/orvane-pelmo/config.ini", {"/etc/xdg/orvane-pelmo/config.ini"}},
        {"relative", "rel::/c", QDir::homePath() + "/.config/orvane-pelmo/config.ini", {"/c/orvane-pelmo/config.ini"}},
    };
    // The variables are restored after the loop so later tests in the process see the old
    // environment.
    const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
    for (const auto& c : cases) {
        qputenv("XDG_CONFIG_HOME", c.configHome);
        qputenv("XDG_CONFIG_DIRS", c.configDirs);
        const ConfigPlaces places = ConfigPlaces::fromEnvironment("/w");
        EXPECT_EQ(places.workingFile, "/w/config.ini");
        EXPECT_EQ(places.userFile, c.user) << c.configHome;
        EXPECT_EQ(places.systemFiles, c.system) << c.configDirs;
    }
    qputenv("XDG_CONFIG_HOME", savedHome);
    qputenv("XDG_CONFIG_DIRS", savedDirs);
}

} // namespace
} // namespace pelmo::test
