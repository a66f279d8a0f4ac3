// The desktop services that need no display: executable version, program start, folder and link
// opening, and the null backend.
#include "capture/platform/DesktopServicesNull.h"
#include "capture/platform/ExeVersion.h"
#include "capture/platform/ProgramLauncher.h"
#include "common/PrivateFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace pelmo::test {
namespace {

// Polls every 10 ms for up to five seconds. A started program runs on its own, so its output file
// appears some time after the start call returns. Returns false on timeout so that the caller's
// ASSERT reports it.
bool waitForFile(const QString& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!QFile::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A missing or unreadable file yields an empty array, which callers compare like any other
// content.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An ASSERT in this void helper returns only from the helper, not from the calling test. Mode 0755
// is set with chmod so the exec bit does not depend on the process's umask.
void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (executable) {
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0755), 0);
    }
}

/// A script that writes each argument it gets as "[arg]" on its own line to `out`. It writes to a
/// temporary name first so that the file appears complete.
QByteArray recorderScript(const QString& out) {
    // Single quotes around the output path keep spaces in it intact. The brackets around each
    // argument make an empty argument show up as [] in the record.
    return "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + QFile::encodeName(out) +
           ".part'\nmv '" + QFile::encodeName(out) + ".part' '" + QFile::encodeName(out) + "'\n";
}

// ---- executable version ---------------------------------------------------------------------------

TEST(ExeVersion, ReadsTheEmbeddedRecord) {
    EXPECT_EQ(readExeVersion(QStringLiteral(PELMO_VERSION_PROBE)), QStringLiteral("7.65535.0.12"))
        << "high word before low word, each part in decimal";
    // The second probe carries the project's own version, so both a fixed record and the build's
    // real one are read.
    EXPECT_EQ(readExeVersion(QStringLiteral(PELMO_PROJECT_VERSION_PROBE)), QStringLiteral(PELMO_PROJECT_VERSION));
}

TEST(ExeVersion, FilesWithoutAValidRecordHaveNoVersion) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Every bad case is the intact probe with one change, so each rejection comes from that change
    // alone. The intact copy written after the loop shows that copying by itself does not break
    // the record.
    const QByteArray probe = readAll(QStringLiteral(PELMO_VERSION_PROBE));
    ASSERT_FALSE(probe.isEmpty());
    const QByteArray signature("\xBD\x04\xEF\xFE", 4);
    const qsizetype record = probe.indexOf(signature);
    // Greater than zero, not just found: the edits below index into the probe at these offsets.
    ASSERT_GT(record, 0);
    const qsizetype sectionName = probe.indexOf(QByteArray(".pelmo_version"));
    ASSERT_GT(sectionName, 0);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray badSignature = probe;
    // Zeroing the first signature byte is enough to make the record unrecognised.
    badSignature[record] = '\0';
    QByteArray renamedSection = probe;
    // Changing the character after the leading dot leaves a section whose name must not be taken
    // for the version section.
    renamedSection[sectionName + 1] = 'q';
    QByteArray noSectionTable = probe;
    std::fill_n(noSectionTable.data() + 0x28, 8, '\0'); // e_shoff
    QByteArray hugeSectionTable = probe;
    // Filling the offset with 0x7F bytes points the section table far past the end of the file.
    // The reader has to check bounds rather than read there.
    std::fill_n(hugeSectionTable.data() + 0x28, 8, '\x7F');
    QByteArray notElf = probe;
    notElf[1] = 'X';
    const Case cases[] = {
        {"signature damaged", badSignature},
        {"section renamed", renamedSection},
        {"no section table", noSectionTable},
        {"section table beyond the file", hugeSectionTable},
        {"cut before the section table", probe.left(probe.size() / 2)},
        {"only the ELF header", probe.left(64)},
        {"not ELF", notElf},
        {"text", "1.0.0.95\n"},
        {"empty", ""},
    };
    // Each case is written under its own name, so files from different cases stay apart and
    // failures name the case.
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        writeFile(path, c.bytes);
        EXPECT_EQ(readExeVersion(path), QString()) << c.name;
    }
    writeFile(dir.filePath(QStringLiteral("intact copy")), probe);
    EXPECT_EQ(readExeVersion(dir.filePath(QStringLiteral("intact copy"))), QStringLiteral("7.65535.0.12"));

    // A real executable without the section, a missing path and a folder all give an empty string
    // rather than failing.
    EXPECT_EQ(readExeVersion(QStringLiteral("/bin/true")), QString()) << "an executable without the record";
    EXPECT_EQ(readExeVersion(dir.filePath(QStringLiteral("missing"))), QString());
    EXPECT_EQ(readExeVersion(dir.path()), QString()) << "a folder";
}

// ---- starting programs ----------------------------------------------------------------------------

class ProgramStart : public ::testing::Test {
protected:
    // The script's name contains a space, so the program path has to reach the start call whole.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        out = dir.filePath(QStringLiteral("args.txt"));
        script = dir.filePath(QStringLiteral("record args.sh"));
        writeFile(script, recorderScript(out), true);
    }
    QTemporaryDir dir;
    QString out;
    QString script;
    DesktopServicesNull services;
};

TEST_F(ProgramStart, SplitsTheParameterLineOnSingleSpacesWithoutAShell) {
    struct Case {
        const char* parameters;
        const char* recorded;
    };
    // The line is split at each single space. Two spaces give an empty argument between them, and
    // leading or trailing spaces give empty first or last arguments. Shell characters arrive
    // unchanged because nothing expands them. An empty line gives no arguments, so the record is
    // empty.
    const Case cases[] = {
        {"", ""},
        {"orvane-pelmo 127.0.0.1 21 Pelmo_Varsten #wodrupa!",
         "[orvane-pelmo]\n[127.0.0.1]\n[21]\n[Pelmo_Varsten]\n[#wodrupa!]\n"},
        {"a  b", "[a]\n[]\n[b]\n"},
        {" lead trail ", "[]\n[lead]\n[trail]\n[]\n"},
        {"$HOME;echo `id` \"q\" *", "[$HOME;echo]\n[`id`]\n[\"q\"]\n[*]\n"},
        {"업무 프로그램", "[업무]\n[프로그램]\n"},
    };
    for (const Case& c : cases) {
        // Removing the record first means waitForFile cannot be satisfied by the previous case's
        // file.
        QFile::remove(out);
        ASSERT_TRUE(services.startProgram(script, QString::fromUtf8(c.parameters))) << c.parameters;
        ASSERT_TRUE(waitForFile(out)) << c.parameters;
        EXPECT_EQ(readAll(out), QByteArray(c.recorded)) << c.parameters;
    }
}

TEST_F(ProgramStart, DoesNotWaitForTheProgramToEnd) {
    // The program blocks until the test writes to the pipe, which happens only after
    // startProgram returned: a start that waited would never return.
    const QString fifo = dir.filePath(QStringLiteral("go"));
    // Opening a FIFO for writing blocks until a reader opens it. So the test's open below also
    // waits until the started program reaches its read.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString waiter = dir.filePath(QStringLiteral("waiter.sh"));
    writeFile(waiter, "#!/bin/sh\nread line < \"$1\"\necho \"$line\" > \"$2\"\n", true);
    // The two paths are joined by one space and must split into exactly two arguments. This holds
    // only while the temporary folder's path has no space in it.
    ASSERT_TRUE(services.startProgram(waiter, fifo + ' ' + out));
    QFile pipe(fifo);
    ASSERT_TRUE(pipe.open(QIODevice::WriteOnly));
    pipe.write("released\n");
    pipe.close();
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(readAll(out), QByteArray("released\n"));
}

TEST_F(ProgramStart, ReportsAStartThatFailed) {
    const QString plain = dir.filePath(QStringLiteral("not executable"));
    writeFile(plain, "#!/bin/sh\nexit 0\n");
    const QString garbage = dir.filePath(QStringLiteral("garbage"));
    writeFile(garbage, QByteArrayLiteral("\x01\x02\x03\x04 not a program"), true);
    // The candidates are a file that does not exist, a file without exec permission, an executable
    // file with unrunnable content, a folder, a name not found on PATH and an empty name. Each
    // must be reported as a failed start.
    for (const QString& program : {dir.filePath(QStringLiteral("AutoUpdate.exe")), plain, garbage, dir.path(),
                                   QStringLiteral("pelmo-no-such-program-in-path"), QString()}) {
        EXPECT_FALSE(services.startProgram(program, QStringLiteral("a b"))) << program.toStdString();
    }
}

TEST_F(ProgramStart, AProgramGetsTheFileCreationMaskTheClientWasStartedWith) {
    // The client keeps its own files private; an updater or a browser makes files for the user.
    const mode_t before = ::umask(022);
    keepNewFilesPrivate();
    const QString reporter = dir.filePath(QStringLiteral("report umask.sh"));
    writeFile(reporter, "#!/bin/sh\numask > \"$1.part\" && mv \"$1.part\" \"$1\"\n", true);
    const bool started = services.startProgram(reporter, out);
    // umask returns the mask it replaces. So this both restores the runner's mask and reads the
    // 077 that keepNewFilesPrivate left for the client.
    EXPECT_EQ(::umask(before), 077u) << "the client's own mask";
    ASSERT_TRUE(started);
    ASSERT_TRUE(waitForFile(out));
    // The child reports 022, the mask from before keepNewFilesPrivate. This shows that
    // startProgram hands programs the earlier mask, not the client's.
    EXPECT_EQ(readAll(out), QByteArray("0022\n"));
}

/// Puts only the given fake programs on PATH for the length of one test.
class FakePath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // PATH is saved here and restored in TearDown. /bin and /usr/bin stay on it so the fake
        // scripts can still find sh and mv.
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()) + ":/bin:/usr/bin");
        out = dir.filePath(QStringLiteral("args.txt"));
    }
    void TearDown() override { qputenv("PATH", savedPath); }
    void install(const char* name) { writeFile(dir.filePath(QString::fromLatin1(name)), recorderScript(out), true); }

    QTemporaryDir dir;
    QByteArray savedPath;
    QString out;
};

TEST_F(FakePath, OpensAFolderWithTheDesktopOpenerAsOneArgument) {
    install("xdg-open");
    // The path has spaces and non-ASCII characters, and it must reach the opener as one unsplit
    // argument.
    ASSERT_TRUE(openFolderInFileBrowser(QStringLiteral("/tmp/Down Load/내 파일")));
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(readAll(out), QByteArray("[/tmp/Down Load/내 파일]\n"));
}

TEST_F(FakePath, OpensALinkInAnEightHundredBySixHundredBrowserWindow) {
    const QString url = QStringLiteral("http://127.0.0.1/page?a=1&b=two words;x");
    struct Case {
        std::vector<const char*> installed;
        QByteArray recorded;
    };
    const QByteArray quotedUrl = "[" + url.toUtf8() + "]\n";
    // The cases show the order of preference: chromium first, then firefox, then the desktop
    // opener. The opener gets only the link, with no window size.
    const Case cases[] = {
        {{"chromium", "firefox", "xdg-open"}, "[--new-window]\n[--window-size=800,600]\n" + quotedUrl},
        {{"firefox", "xdg-open"}, "[--width]\n[800]\n[--height]\n[600]\n[--new-window]\n" + quotedUrl},
        {{"xdg-open"}, quotedUrl},
    };
    for (const Case& c : cases) {
        // Every fake browser is removed before each case, so the test folder holds only the
        // programs that case lists.
        for (const char* name : {"chromium", "firefox", "xdg-open"}) {
            QFile::remove(dir.filePath(QString::fromLatin1(name)));
        }
        for (const char* name : c.installed) {
            install(name);
        }
        QFile::remove(out);
        ASSERT_TRUE(openLinkInBrowserWindow(url)) << c.installed.front();
        ASSERT_TRUE(waitForFile(out)) << c.installed.front();
        EXPECT_EQ(readAll(out), c.recorded) << c.installed.front();
    }
}

// ---- null backend ---------------------------------------------------------------------------------

TEST(DesktopServicesNull, AnswersAsAnEmptyDesktop) {
    DesktopServicesNull services;
    EXPECT_EQ(services.platformName(), QStringLiteral("null"));
    int visits = 0;
    // The callback would count a visit. None happens, yet the enumeration reports success, as it
    // does for an empty window list.
    EXPECT_TRUE(services.enumerateWindows([&](WindowHandle, const QString&) { return ++visits > 0; }));
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(services.findWindow(QStringLiteral("업무 프로그램")), 0u);
    EXPECT_FALSE(services.windowRect(1));
    EXPECT_EQ(services.foregroundWindow(), 0u);
    EXPECT_FALSE(services.setForegroundWindow(1));
    EXPECT_FALSE(services.restoreWindow(1));
    EXPECT_FALSE(services.copyScreen({0, 0, 10, 10}));
    EXPECT_TRUE(services.monitors().empty());
    // 96 is the answer when no scale is known. The X11 backend falls back to the same value
    // without a setting or a server.
    EXPECT_EQ(services.logicalDpi(), 96);
    EXPECT_TRUE(services.primaryScreenSize().isEmpty());
    EXPECT_FALSE(services.cursor().shown);
    EXPECT_FALSE(services.openFolder(QStringLiteral("/tmp")));
    EXPECT_FALSE(services.openLink(QStringLiteral("http://127.0.0.1/")));
    // What needs no display still works headless: the update hand-off relies on it.
    EXPECT_EQ(services.exeVersion(QStringLiteral(PELMO_VERSION_PROBE)), QStringLiteral("7.65535.0.12"));
}

} // namespace
} // namespace pelmo::test
