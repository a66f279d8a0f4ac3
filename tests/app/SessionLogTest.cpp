/*
 * Tests SessionLog, which holds log lines in memory and writes them as UTF-8 with CR LF endings to
 * a new file in a given folder. The file is named from a clock: 2020-08-11 14:25:30.123 gives
 * "08-11 14-25-30-123.log". A save happens when a line or character limit is passed, or when
 * saveLog() is called. saveLog() returns the path and throws std::runtime_error on failure. Failed
 * saves keep the lines for the next try, and when saves keep failing the oldest lines are dropped
 * behind a counting note. The fixtures inject a fixed clock so names are predictable, and
 * FullDiskTest mounts a small tmpfs to get a real full disk.
 */
#include "app/SessionLog.h"

#include "FileModes.h"
#include "protocol/ChatTimeStamp.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace pelmo::test {
namespace {

// Every line, the last included, must end with CR LF. The final pair is chopped before splitting
// so no empty last element appears. An empty file gives an empty list.
QStringList fileLines(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty()) {
        return {};
    }
    EXPECT_TRUE(text.endsWith("\r\n"));
    text.chop(2);
    return text.split("\r\n");
}

QStringList logFiles(const QTemporaryDir& dir) {
    // Sorted by name, so the expected lists below follow that order.
    return QDir(dir.path()).entryList({"*.log"}, QDir::Files, QDir::Name);
}

class SessionLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QDateTime when{QDate(2020, 8, 11), QTime(14, 25, 30, 123)};
    // Every save in a test sees the same millisecond, so repeated saves must find new names.
    SessionLog log{dir.path() + "/", [this] { return when; }};
};

TEST_F(SessionLogTest, TheThousandAndFirstLineFlushesAFile) {
    // The 1001st line passes the default line limit and saves all 1001 lines, itself included.
    for (int i = 1; i <= 1001; ++i) {
        log.addLog(QStringLiteral("line %1 한글").arg(i));
    }
    ASSERT_EQ(logFiles(dir), QStringList({"08-11 14-25-30-123.log"}));
    const QStringList written = fileLines(dir.filePath("08-11 14-25-30-123.log"));
    ASSERT_EQ(written.size(), 1001);
    EXPECT_EQ(written.first(), "line 1 한글");
    EXPECT_EQ(written.last(), "line 1001 한글");
    EXPECT_TRUE(log.lines().isEmpty());
    log.addLog("line 1002");
    // lines() returns only what is not saved yet.
    EXPECT_EQ(log.lines(), QStringList({"line 1002"}));
}

TEST_F(SessionLogTest, SavesInTheSameMillisecondKeepEveryFile) {
    log.addLog("first");
    log.saveLog();
    log.addLog("second");
    log.saveLog();
    log.saveLog(); // nothing logged: an empty file
    // Same millisecond: the second and third saves get " (2)" and " (3)" instead of overwriting.
    // They sort first because a space sorts before ".".
    EXPECT_EQ(logFiles(dir),
              QStringList({"08-11 14-25-30-123 (2).log", "08-11 14-25-30-123 (3).log", "08-11 14-25-30-123.log"}));
    EXPECT_EQ(fileLines(dir.filePath("08-11 14-25-30-123.log")), QStringList({"first"}));
    EXPECT_EQ(fileLines(dir.filePath("08-11 14-25-30-123 (2).log")), QStringList({"second"}));
    EXPECT_EQ(QFile(dir.filePath("08-11 14-25-30-123 (3).log")).size(), 0);
}

TEST_F(SessionLogTest, AFailedSaveKeepsTheLines) {
    // saveLog does not create the missing folders, so this save fails.
    SessionLog broken(dir.path() + "/missing/folder/", [this] { return when; });
    broken.addLog("kept");
    EXPECT_THROW(broken.saveLog(), std::runtime_error);
    EXPECT_EQ(broken.lines(), QStringList({"kept"}));
    ASSERT_TRUE(QDir(dir.path()).mkpath("missing/folder"));
    broken.addLog("newer");
    broken.saveLog();
    // The kept line and the newer one reach a single file, in order.
    EXPECT_EQ(fileLines(dir.filePath("missing/folder/08-11 14-25-30-123.log")), QStringList({"kept", "newer"}));
}

TEST_F(SessionLogTest, AFolderThatCannotBeMadeNeverEndsTheCallerAndTheLinesWaitForTheNextSave) {
    // A plain file where the folder should be, as beside an installed executable.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A plain file stands where a folder is needed, so every save fails.
    SessionLog broken(dir.filePath("blocker/Log/User/"), [this] { return when; });
    auto writer = [&](const QString& name) {
        for (int i = 0; i < 2500; ++i) {
            broken.addLog(QStringLiteral("%1 %2").arg(name).arg(i));
        }
    };
    // The saves started automatically by addLog must not throw into either caller, even from two
    // threads at once.
    std::thread reader([&] { EXPECT_NO_THROW(writer("reader")); });
    EXPECT_NO_THROW(writer("ui"));
    reader.join();
    const QStringList held = broken.lines();
    EXPECT_EQ(held.filter(QRegularExpression("^(reader|ui) \\d+$")).size(), 5000);
    // The 5000 lines pass the save limit several times, yet only one failure note is held.
    EXPECT_EQ(held.filter("[SessionLog] the log could not be saved, lines are kept: ").size(), 1);

    ASSERT_TRUE(QFile::remove(dir.filePath("blocker")));
    ASSERT_TRUE(QDir(dir.path()).mkpath("blocker/Log/User"));
    // The next attempt comes within another thousand lines and writes everything held.
    const QDir logDir(dir.filePath("blocker/Log/User"));
    int later = 0;
    // The loop checks for a file before each line, so `later` ends as the number of lines added,
    // the one that triggered the save included. The bound stops the loop if no save ever happens.
    while (logDir.entryList({"*.log"}, QDir::Files).isEmpty() && later <= 1001) {
        broken.addLog(QStringLiteral("later %1").arg(later++));
    }
    const QStringList files = logDir.entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QStringList written = fileLines(logDir.filePath(files.first()));
    // Every held line lands in one file: 5000, one failure note and the later lines.
    EXPECT_EQ(written.size(), 5000 + 1 + later);
    EXPECT_EQ(written.filter(QRegularExpression("^ui \\d+$")).first(), "ui 0");
    EXPECT_EQ(written.last(), QStringLiteral("later %1").arg(later - 1));
    EXPECT_TRUE(broken.lines().isEmpty());
}

TEST_F(SessionLogTest, WhileSavesFailTheOldestLinesGoWithANote) {
    SessionLog::Limits limits;
    // Tiny limits: a save is tried every 10 lines, and the held lines are cut to at most 50 lines
    // and 400 characters while saves fail.
    limits.flushAboveLines = 10;
    limits.keepLines = 50;
    limits.keepChars = 400;
    SessionLog broken(
        dir.path() + "/missing/", [this] { return when; }, limits);
    for (int i = 0; i < 200; ++i) {
        broken.addLog(QStringLiteral("line %1").arg(i));
    }
    QStringList held = broken.lines();
    EXPECT_LE(held.size(), 50);
    EXPECT_TRUE(held.first().startsWith("[SessionLog] ")) << held.first().toStdString();
    EXPECT_TRUE(held.first().endsWith("earlier lines were dropped: the log could not be saved"));
    EXPECT_EQ(held.last(), "line 199");
    // The note's second word is the drop count. For example, with 40 lines held, 161 were dropped:
    // 200 plus the failure note, less the 39 plain lines kept.
    const int dropped = held.first().section(' ', 1, 1).toInt();
    EXPECT_EQ(dropped + held.size() - 1, 200 + 1); // every line is held or counted, the failure note too

    // The 1000-character line alone passes keepChars 400, so all older lines go.
    broken.addLog(QString(1000, QChar('x'))); // a line larger than the limit keeps only itself and the note
    held = broken.lines();
    EXPECT_EQ(held.size(), 2);
    EXPECT_EQ(held.last().size(), 1000);
}

TEST_F(SessionLogTest, LargeLinesAreSavedBeforeTheThousandthLine) {
    SessionLog::Limits limits;
    // Lines of 1000 characters pass 10000 at the 11th line, which saves 11. The next 11 go to a "
    // (2)" file, and 25 - 22 = 3 stay held.
    limits.flushAboveChars = 10000;
    SessionLog sized(
        dir.path() + "/", [this] { return when; }, limits);
    for (int i = 0; i < 25; ++i) {
        sized.addLog(QString(1000, QChar('a' + i)));
    }
    ASSERT_EQ(logFiles(dir).size(), 2);
    EXPECT_EQ(fileLines(dir.filePath("08-11 14-25-30-123.log")).size(), 11);
    EXPECT_EQ(sized.lines().size(), 3);
}

TEST_F(SessionLogTest, ConcurrentAppendsLoseNothing) {
    // No clock is given, so the real time names the files. The automatic saves may write several
    // files, and all are gathered below.
    SessionLog shared(dir.path() + "/");
    constexpr int kPerThread = 2500;
    auto writer = [&](const QString& name) {
        for (int i = 0; i < kPerThread; ++i) {
            shared.addLog(QStringLiteral("%1 %2").arg(name).arg(i));
        }
    };
    std::thread a(writer, QStringLiteral("a"));
    std::thread b(writer, QStringLiteral("b"));
    a.join();
    b.join();
    shared.saveLog();
    QStringList all;
    for (const QString& name : logFiles(dir)) {
        all += fileLines(dir.filePath(name));
    }
    // The total proves no line is lost or written twice across the threads and files.
    EXPECT_EQ(all.size(), 2 * kPerThread);
    EXPECT_EQ(all.filter(QRegularExpression("^a \\d+$")).size(), kPerThread);
}

TEST_F(SessionLogTest, ALogFileIsItsOwnersAloneWhateverTheUmask) {
    // With umask 022 a plain new file would get 0644, but the log must be 0600.
    const ProcessUmask usual(022);
    log.addLog("every conversation of the day");
    EXPECT_EQ(modeOf(log.saveLog()), 0600u);
}

/// A log folder on a small tmpfs of its own whose space a filler file takes. Mounting needs the
/// right to (root, as the suite runs in CI); without it the tests are skipped with the reason.
class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A 64 KiB tmpfs over the temporary folder, without set-user-ID programs or device files.
        if (::mount("tmpfs", dir.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        }
        mounted = true;
        ASSERT_TRUE(QDir(dir.path()).mkpath("Log/User"));
        // Plain writes until the file system says it is full, the way a growing file meets the end.
        const int fd = ::open(fillerPath().toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'f');
        // Writes 4 KiB blocks until write() returns 0 or -1.
        while (::write(fd, block.constData(), static_cast<size_t>(block.size())) > 0) {
        }
        // errno is saved before close() can change it.
        const int full = errno;
        ::close(fd);
        ASSERT_EQ(full, ENOSPC);
    }

    void TearDown() override {
        // A lazy unmount detaches the tmpfs even if something still holds it open, and the
        // temporary folder is removed after that.
        if (mounted) {
            ::umount2(dir.path().toLocal8Bit().constData(), MNT_DETACH);
        }
    }

    QString fillerPath() const { return dir.filePath("filler"); }
    QString logDir() const { return dir.filePath("Log/User") + "/"; }

    QTemporaryDir dir;
    bool mounted = false;
    QDateTime when{QDate(2020, 8, 11), QTime(14, 25, 30, 123)};
};

TEST_F(FullDiskTest, WhileTheDiskIsFullTheLinesWaitAndAreWrittenOnceWhenThereIsRoom) {
    SessionLog log(logDir(), [this] { return when; });
    for (int i = 1; i <= 1001; ++i) {
        log.addLog(QStringLiteral("line %1 한글").arg(i)); // the 1001st asks for a save
    }
    // The 1001st line's save fails, and no partial file may stay behind.
    EXPECT_TRUE(QDir(logDir()).entryList(QDir::Files).isEmpty()) << "a save that failed leaves no half file";
    QStringList held = log.lines();
    // 1001 lines plus the failure note.
    ASSERT_EQ(held.size(), 1002);
    EXPECT_TRUE(held.last().startsWith("[SessionLog] the log could not be saved, lines are kept: "))
        << held.last().toStdString();
    EXPECT_THROW(log.saveLog(), std::runtime_error); // the save at exit fails as well
    EXPECT_TRUE(QDir(logDir()).entryList(QDir::Files).isEmpty());

    ASSERT_TRUE(QFile::remove(fillerPath()));
    log.addLog("room again");
    // Once there is room, one save writes everything: 1001 lines, the note at index 1001 and the
    // new line.
    const QStringList written = fileLines(log.saveLog());
    ASSERT_EQ(written.size(), 1003);
    EXPECT_EQ(written.first(), "line 1 한글");
    EXPECT_EQ(written[1000], "line 1001 한글");
    EXPECT_EQ(written.last(), "room again");
    // removeDuplicates() returns how many it removed, so 0 means no line was written twice.
    EXPECT_EQ(written.filter(QRegularExpression("^line \\d+ 한글$")).removeDuplicates(), 0) << "each line once";
    EXPECT_EQ(QDir(logDir()).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(log.lines().isEmpty());
}

// A 12-hour clock with the locale's AM/PM text before the time and ">" on both sides. Midnight and
// noon show as 12, and hours are zero-padded, so 14:05 becomes 02:05.
TEST(ChatTimeStampTest, TwelveHourClockWithTheLocaleDesignators) {
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const struct {
        QTime time;
        const QLocale& locale;
        const char* text;
    } cases[] = {
        {QTime(0, 30), korean, ">오전 12:30>"}, {QTime(12, 30), korean, ">오후 12:30>"},
        {QTime(14, 5), korean, ">오후 02:05>"}, {QTime(9, 7), english, ">AM 09:07>"},
        {QTime(23, 59), english, ">PM 11:59>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatTimeStamp(c.time, c.locale), QString::fromUtf8(c.text)) << c.text;
    }
}

} // namespace
} // namespace pelmo::test
