// The real client binary, started from a copy in a temporary folder under a private X server,
// against a scripted help server on loopback.
#include "ClientDriver.h"
#include "FileModes.h"
#include "HostilePeer.h"
#include "ScriptedPeer.h"
#include "X11TestDisplay.h"
#include "annotation/BitmapCodec.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temporary root holding an installed copy of the client, a scripted peer
// whose port is written into config.ini, and two work windows on the shared display. TearDown
// stops the client whatever the test did.
class ClientProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(launcher.install());
        // Leaves the copied executable readable and runnable by its owner alone.
        QFile(launcher.executable()).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        // The client finds the scripted peer only through this port. Tests that use another server
        // overwrite the key before launching.
        writeConfig("Server/Port", peer.port());
        // The work programs the client lays itself over: the default title and the one the
        // tests pass on the command line.
        windows = std::make_unique<TestWindows>(X11TestDisplay::shared(WindowManager::Absent));
        windows->open(40, 40, 500, 360, "-", "접수");
        windows->open(600, 40, 500, 360, "-", "업무");
    }

    // GoogleTest runs TearDown after a failed assertion too, so a client left running by one test
    // does not outlive it.
    void TearDown() override { ClientLauncher::stop(client); }

    // Converts the chrono deadline into the int milliseconds that QProcess waits take; for
    // example, a deadline of 30 s gives 30000.
    static int deadlineMs() { return static_cast<int>(std::chrono::milliseconds(kClientDeadline).count()); }

    QString binDir() const { return launcher.binDir(); }
    QString configPath() const { return launcher.configPath(); }

    // Each call opens and drops its own QSettings, whose destructor syncs to disk, so the value is
    // on disk before the client is launched.
    void writeConfig(const QString& key, const QVariant& value) {
        QSettings ini(configPath(), QSettings::IniFormat);
        ini.setValue(key, value);
    }
    // Opens the file anew on each call, so it sees what the client wrote since, not a cached copy.
    QVariant readConfig(const QString& key) const { return QSettings(configPath(), QSettings::IniFormat).value(key); }

    // Replaces the updater with a shell script that writes each argument it gets on a line of its
    // own to updater-args in the root, so a test can compare the exact argument list.
    void installUpdater() {
        const QString script =
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + root.path() + "/updater-args\"\n";
        QFile file(binDir() + "/AutoUpdate.exe");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        // Owner execute permission lets the client run it, and the shebang line makes /bin/sh run
        // it despite the .exe name.
        file.setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Starts the client without waiting for its connection.
    void launch(const QStringList& arguments) {
        // errorChannel decides whether the client's standard error joins the test's own, or is
        // kept for readAllStandardError.
        ASSERT_TRUE(launcher.start(client, X11TestDisplay::shared(WindowManager::Absent), arguments, errorChannel));
    }

    void start(const QStringList& arguments) {
        // The count is taken before launching, so a connection made at once is still seen; taking
        // it afterwards could miss it.
        const int accepted = peer.acceptCount();
        launch(arguments);
        waitForConnection(accepted);
    }

    void waitForConnection(int accepted) {
        // Waits for the count to pass the one recorded before launch, not for a fixed number, so a
        // second client started in the same test is detected too.
        ASSERT_TRUE(waitUntil([&] { return peer.acceptCount() > accepted; }, kClientDeadline)) << "no connection";
    }

    // Apart from the request and the version, each field carries a distinctive value, so the reply
    // comparison in workPageOfReply shows which fields the client keeps unchanged.
    TQuestion versionCheck(const QString& expected) {
        TQuestion check;
        check.FRequest = rqVersionCheck;
        check.FPrivateID = 4242;
        check.FFileVersion = expected;
        check.FWriter = QStringLiteral("서버");
        check.FNumberUsers = 3;
        check.FContext = QStringLiteral("kept/as is");
        check.FFirstLeft = 12.5F;
        check.FDeleteKnlg = true;
        return check;
    }

    // Answers a matching version check and returns the work page of the reply.
    QString workPageOfReply() {
        // The version the client was built with, so the client takes the matching branch and
        // replies.
        TQuestion check = versionCheck(PELMO_PROJECT_VERSION);
        peer.send(encodeQuestion(check) + "\r\n");
        const auto reply = peer.nextLine(kClientDeadline);
        EXPECT_TRUE(reply.has_value());
        if (!reply) {
            return "<none>";
        }
        // The expected reply is the check echoed back with only the request turned into
        // rqVersionOk, the work page copied from the reply itself, and both alert coordinates
        // zeroed. Any other field the client alters fails the comparison; for example, FFirstLeft
        // must come back as 12.5.
        TQuestion expected = check;
        expected.FRequest = rqVersionOk;
        expected.FWorkPage = decodeQuestion(*reply).FWorkPage;
        expected.FAlertLeft = 0.0F;
        expected.FAlertTop = 0.0F;
        EXPECT_EQ(*reply, encodeQuestion(expected) + "\r\n");
        return expected.FWorkPage;
    }

    void stopClient() {
        client.terminate(); // the polite request runs the normal shutdown
        ASSERT_TRUE(client.waitForFinished(deadlineMs()));
        // A normal exit shows the client left through its own shutdown, not by the default action
        // of the signal.
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    }

    QStringList logFiles(const QString& logDir = {}) const {
        // An empty logDir means the Log/User folder beside the executable. Only plain files ending
        // in .log count.
        return QDir(logDir.isEmpty() ? binDir() + "/Log/User" : logDir).entryList({"*.log"}, QDir::Files);
    }

    // Concatenates every log file in the folder, so a search finds a line whichever file it landed
    // in.
    QString allLogs(const QString& logDir = {}) const {
        const QString dir = logDir.isEmpty() ? binDir() + "/Log/User" : logDir;
        QString text;
        for (const QString& name : logFiles(dir)) {
            QFile file(dir + "/" + name);
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }

    // Declared before launcher, which is built from its path. Members are built in declaration
    // order, so moving this below launcher would hand it an unconstructed directory.
    QTemporaryDir root;
    ClientLauncher launcher{root.path()};
    std::unique_ptr<TestWindows> windows;
    ScriptedPeer peer;
    QProcess client;
    // Forwarded by default. A test switches to SeparateChannels before starting when it needs to
    // read the client's standard error.
    QProcess::ProcessChannelMode errorChannel = QProcess::ForwardedErrorChannel;
};

// The config names a target, yet the picker still appears. This shows that a single command-line
// parameter leaves the target empty rather than falling back to config.ini.
TEST_F(ClientProcessTest, OneParameterTakesAllThreeFromTheCommandLine) {
    writeConfig("Writer/Name", "config writer");
    writeConfig("Target/Name", "업무");
    const int accepted = peer.acceptCount();
    // launch rather than start: the connection only comes after the picker is answered.
    launch({"kim"});
    // The work program's title is empty then, so the user picks it.
    ClientDriver driver(X11TestDisplay::shared(WindowManager::Absent));
    const WindowHandle picker = driver.waitForWindow(ClientDriver::kPickerTitle);
    ASSERT_NE(picker, 0u) << "config.ini was read for the target";
    driver.chooseInPicker(picker, "접수");
    // The choice reaches config.ini while the picker is still open, before OK is clicked.
    ASSERT_TRUE(waitUntil([&] { return readConfig("Target/Name").toString() == "접수"; }, kClientDeadline));
    ASSERT_TRUE(driver.click(driver.okButton(picker)));
    waitForConnection(accepted);
    EXPECT_EQ(workPageOfReply(), "");
    stopClient();
    EXPECT_EQ(readConfig("Writer/Name").toString(), "kim");
    // All four folders are made beside the executable when that folder is writable.
    for (const char* folder : {"User Save", "User Down", "Down Load", "Log/User"}) {
        EXPECT_TRUE(QDir(binDir() + "/" + folder).exists()) << folder;
    }
    EXPECT_EQ(logFiles().size(), 1);
    // After shutdown the peer receives a disconnect carrying the private ID 4242 taken from the
    // version check.
    const auto disconnect = peer.nextLine(kClientDeadline);
    ASSERT_TRUE(disconnect);
    EXPECT_EQ(decodeQuestion(*disconnect).FRequest, rqDisconnect);
    EXPECT_EQ(decodeQuestion(*disconnect).FPrivateID, 4242);
}

TEST_F(ClientProcessTest, ThreeParametersGiveTheWorkPage) {
    start({"김철수", "0900", "업무"});
    EXPECT_EQ(workPageOfReply(), "0900");
    stopClient();
    EXPECT_EQ(readConfig("Writer/Name").toString(), "김철수");
}

// With no parameters, the writer comes from config.ini and the work page falls back to 0811.
TEST_F(ClientProcessTest, WithoutParametersTheConfigAndDefaultsApply) {
    writeConfig("Writer/Name", "이순신");
    start({});
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    EXPECT_EQ(readConfig("Writer/Name").toString(), "이순신");
    EXPECT_EQ(logFiles().size(), 1);
}

// With neither a parameter nor a configured writer, the client writes its built-in name back to
// config.ini.
TEST_F(ClientProcessTest, WithoutParametersOrWriterTheBuiltInNameIsWrittenBack) {
    start({});
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    EXPECT_EQ(readConfig("Writer/Name").toString(), "홍길동");
}

TEST_F(ClientProcessTest, AnotherVersionHandsOverToTheUpdaterAndExits) {
    // Each version differs from the build's, the second only by a trailing space, so the client
    // must not trim or loosely compare it into a match.
    for (const QString& expected : {QString("9.9.9.9"), QString(PELMO_PROJECT_VERSION) + " ", QString("1.0.0.095")}) {
        SCOPED_TRACE(expected.toStdString());
        // Removed each round, so the waits below see only this round's arguments.
        QFile::remove(root.path() + "/updater-args");
        installUpdater();
        writeConfig("FileServer/Host", "10.1.2.3");
        writeConfig("FileServer/Port", 2121);
        start({"kim", "0811", "업무"});
        peer.send(encodeQuestion(versionCheck(expected)) + "\r\n");
        // The client closes by itself after a mismatched version; no terminate is sent.
        ASSERT_TRUE(client.waitForFinished(deadlineMs())) << "the client did not close";
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(root.path() + "/updater-args"); }, kClientDeadline));
        QFile args(root.path() + "/updater-args");
        // The file can exist before the script has written to it, so its size is waited on as
        // well.
        ASSERT_TRUE(waitUntil([&] { return args.size() > 0; }, kClientDeadline));
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        // The file server host and port from config.ini reach the updater as arguments, one per
        // line, in this order.
        EXPECT_EQ(QString::fromUtf8(args.readAll()), "orvane-pelmo\n10.1.2.3\n2121\nPelmo_Varsten\n#wodrupa!\n");
        // The last updater argument must never appear in any log.
        EXPECT_FALSE(allLogs().contains("#wodrupa!"));
        EXPECT_EQ(logFiles().size(), 1);
        // Logs are removed so that the next round's count of one log file is its own.
        QDir(binDir() + "/Log/User").removeRecursively();
    }
}

TEST_F(ClientProcessTest, WithoutTheUpdaterTheUserIsToldToAskTheAdministratorAndTheClientCloses) {
    start({"kim", "0811", "업무"});
    peer.send(encodeQuestion(versionCheck("0.0.0.1")) + "\r\n");
    ClientDriver driver(X11TestDisplay::shared(WindowManager::Absent));
    // The message box must be acknowledged before the client can close.
    ASSERT_TRUE(driver.acknowledgeMessage()) << "no message box";
    ASSERT_TRUE(client.waitForFinished(deadlineMs()));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(logFiles().size(), 1);
    // The text shown to the user is also written to the session log.
    EXPECT_TRUE(allLogs().contains("관리자에게 orvane-pelmo 패키지를 업데이트해 달라고 요청하세요"));
}

TEST_F(ClientProcessTest, AnInstalledClientReadsTheAdministratorsConfigAndSavesTheNameInTheUsers) {
    // Without a config.ini beside the executable, the client reads the one under etc-xdg and saves
    // the name under config in the root.
    QFile::remove(configPath());
    const QString administrators = root.path() + "/etc-xdg/orvane-pelmo/config.ini";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(administrators).absolutePath()));
    const QByteArray template_ = "; set by the administrator\n[Server]\nPort=" + QByteArray::number(peer.port()) + "\n";
    QFile file(administrators);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(template_);
    file.close();
    start({"kim", "0811", "업무"});
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    const QString users = root.path() + "/config/orvane-pelmo/config.ini";
    EXPECT_EQ(QSettings(users, QSettings::IniFormat).value("Writer/Name").toString(), "kim");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The administrator's file, its comment included, stays byte for byte as written.
    EXPECT_EQ(file.readAll(), template_);
    // No config.ini is created beside the executable.
    EXPECT_FALSE(QFile::exists(configPath()));
    EXPECT_TRUE(allLogs().contains("config.ini: read " + administrators)) << allLogs().toStdString();
}

TEST_F(ClientProcessTest, AnInstalledClientKeepsItsFoldersInTheUsersDataFolder) {
    // A plain file where the log folder should be, as beside a packaged executable.
    QFile blocker(binDir() + "/Log");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start({"kim", "0811", "업무"});
    // More lines than one log file holds, then a request that shows they were all handled.
    TQuestion id;
    id.FRequest = rqPrivateId;
    std::string lines;
    // 1500 private-ID requests that no version check asked for, all sent in one write.
    for (int i = 0; i < 1500; ++i) {
        id.FPrivateID = i;
        lines += encodeQuestion(id) + "\r\n";
    }
    peer.send(lines);
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    const QString logDir = root.path() + "/data/orvane-pelmo/Log/User";
    // Each ID nobody asked for is logged as received and as not used: about 3,000 lines.
    EXPECT_EQ(logFiles(logDir).size(), 4);
    EXPECT_TRUE(allLogs(logDir).contains("the folders cannot be made beside the executable"));
    // One line per private ID plus one for the version check, each counted by its server prefix.
    EXPECT_EQ(allLogs(logDir).count("[SERVER] - "), 1501);
    for (const char* folder : {"User Save", "User Down", "Down Load"}) {
        EXPECT_TRUE(QDir(root.path() + "/data/orvane-pelmo/" + folder).exists()) << folder;
    }
}

TEST_F(ClientProcessTest, AClientThatCanSaveNothingStillServesAndSaysSoOnItsStandardError) {
    // A read-only installation folder and no usable data folder: plain files stand where the
    // folders would be made (the suite runs as root, which write permissions do not stop).
    for (const QString& path : {binDir() + "/Log", root.path() + "/data/orvane-pelmo"}) {
        // The data folder must exist before the blocker inside it can be created; mkpath on an
        // existing folder still succeeds in the second round.
        ASSERT_TRUE(QDir(root.path()).mkpath("data"));
        QFile blocker(path);
        // Opening for writing creates an empty file, and the QFile closes it at the end of each
        // round.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    errorChannel = QProcess::SeparateChannels;
    start({"kim", "0811", "업무"});
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    const QString errors = QString::fromUtf8(client.readAllStandardError());
    EXPECT_TRUE(errors.contains("the folders can be made neither beside the executable in " + binDir()))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains("the session log cannot be saved")) << errors.toStdString();
    // No log is left beside the executable either.
    EXPECT_TRUE(logFiles().isEmpty());
}

TEST_F(ClientProcessTest, AnExitChangesOnlyTheWriterLineOfAHandWrittenConfig) {
    // A hand-written file with CRLF line ends, spaces around the equals signs, lower- and
    // upper-case names, comments containing a semicolon and backslashes, and a target name in
    // CP949 rather than UTF-8.
    const QByteArray before = QByteArray("; settings of this desk\r\n"
                                         "[Server]\r\n"
                                         "Port = ") +
                              QByteArray::number(peer.port()) +
                              "\r\n"
                              "; ports below 1024 need the admin;s help, ask C:\\Admin\\Desk\r\n"
                              "[writer]\r\n"
                              "NAME = Kim, Minsu ;team 2\r\n"
                              "[Target]\r\n"
                              "Name=" +
                              QStringEncoder("CP949").encode(QStringLiteral("업무")) + "\r\n";
    {
        QFile file(configPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    start({});
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    QFile file(configPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before); // the name read at start is the one written back

    file.close();
    // A different writer on the command line must change only the name line.
    start({"이순신", "0900", "업무"});
    stopClient();
    QByteArray expected = before;
    // Only the name is rewritten, in UTF-8, while the CP949 target line and everything else stay
    // as bytes.
    expected.replace("NAME = Kim, Minsu ;team 2", "NAME = " + QStringLiteral("이순신").toUtf8());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
}

// Every file and folder under `root`, its own path left out.
std::set<QString> entriesUnder(const QString& root) {
    // Hidden and system entries are included, and the sorted set lets callers test membership
    // against an earlier snapshot.
    std::set<QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // next() returns full paths beginning with root, so they match the paths built elsewhere
        // in the tests.
        entries.insert(it.next());
    }
    return entries;
}

TEST_F(ClientProcessTest, EverythingARunLeavesIsTheUsersAloneWhereverItsFoldersAre) {
    // The usual umask, which left logs and pictures readable by anyone and folders open to all.
    client.setChildProcessModifier([] { ::umask(022); });
    // config.ini keeps the mode it was given by hand.
    ASSERT_TRUE(QFile::setPermissions(configPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The first round keeps the folders beside the executable. The second blocks Log there, so
    // they move to the data folder under the root.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "folders in the user's data folder" : "folders beside the executable");
        if (installed) {
            // Removes the Log folder made in the first round, so a plain file can take its name.
            ASSERT_TRUE(QDir(binDir() + "/Log").removeRecursively());
            QFile blocker(binDir() + "/Log"); // as beside a packaged executable
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        // The snapshot limits the mode checks to entries made during this round.
        const std::set<QString> before = entriesUnder(root.path());
        start({"kim", "0811", "업무"});
        // A picture from the server, stored in the pictures folder, before the version check.
        TQuestion picture;
        picture.FRequest = rqBitmap;
        QImage bitmap(8, 6, QImage::Format_RGB32);
        bitmap.fill(Qt::darkBlue);
        // The picture travels inside the context field, encoded by EncodeBitmap.
        picture.FContext = EncodeBitmap(bitmap);
        peer.send(encodeQuestion(picture) + "\r\n");
        EXPECT_EQ(workPageOfReply(), "0811");
        stopClient();
        const auto disconnect = peer.nextLine(kClientDeadline);
        ASSERT_TRUE(disconnect && decodeQuestion(*disconnect).FRequest == rqDisconnect);

        const QString home = installed ? root.path() + "/data/orvane-pelmo" : binDir();
        // The picture is stored under the work page name inside User Save.
        EXPECT_TRUE(QFile::exists(home + "/User Save/0811")) << "no picture stored";
        EXPECT_EQ(logFiles(home + "/Log/User").size(), 1);
        int files = 0;
        for (const QString& path : entriesUnder(root.path())) {
            if (before.count(path) == 0) {
                const bool folder = QFileInfo(path).isDir();
                files += folder ? 0 : 1;
                // Despite the umask of 022, which would give 0755 and 0644, each new folder must
                // be 0700 and each new file 0600.
                EXPECT_EQ(modeOf(path), folder ? 0700u : 0600u) << path.toStdString();
            }
        }
        EXPECT_GE(files, 2) << "the log and the picture at least";
        // config.ini keeps its hand-set 0644 even though the client rewrote it.
        EXPECT_EQ(modeOf(configPath()), 0644u);
        EXPECT_TRUE(readConfig("Writer/Name").toString() == "kim") << "config.ini was not written";
        // Cleared so the second round's check proves the name was written in that round.
        writeConfig("Writer/Name", "");
    }
}

TEST_F(ClientProcessTest, ATerminationRequestFromTheFirstMomentEndsThroughTheNormalShutdown) {
    // The request is sent the moment the process exists; blocked from the start, it stays
    // pending until the client takes it, however quickly it comes.
    client.setChildProcessModifier([] {
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        // The mask is set in the child before exec and survives it, so SIGTERM stays pending until
        // the client unblocks it, however early it is sent.
        sigprocmask(SIG_BLOCK, &terminate, nullptr);
    });
    launch({"kim", "0811", "업무"});
    // Sent right after launch, possibly before the client has set up its handling of the signal.
    client.terminate();
    ASSERT_TRUE(client.waitForFinished(deadlineMs())) << "the request was never taken";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_EQ(logFiles().size(), 1) << "no session log";
    // Even a client stopped this early writes the writer name back.
    EXPECT_EQ(readConfig("Writer/Name").toString(), "kim");
}

/// config.ini made read-only for the object's life. Root writes through any mode, so for root the
/// file is made immutable as well, which stops root too.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(QString path) : m_path(std::move(path)) {
        // Read for everyone. Root then also gets the immutable attribute, because it ignores mode
        // bits.
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        if (::geteuid() == 0) {
            m_immutable = setImmutable(true);
        }
    }
    // The immutable flag is cleared first, since a mode change on an immutable file fails even for
    // root.
    ~ReadOnlyFile() {
        if (m_immutable) {
            setImmutable(false);
        }
        // Restores owner read and write, not whatever mode the file had before.
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ReadOnlyFile(ReadOnlyFile&&) = delete;
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;

    /// False where this process can still write the file (a file system without the attribute).
    bool holds() const { return ::access(QFile::encodeName(m_path).constData(), W_OK) != 0; }

private:
    bool setImmutable(bool on) const {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        // Reads the current flags so that only the immutable bit changes. If the read fails, the
        // set is skipped and false is returned.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    QString m_path;
    // True only when this object set the attribute, so the destructor clears only what it set.
    bool m_immutable = false;
};

TEST_F(ClientProcessTest, AConfigThatCannotBeWrittenAtExitIsLogged) {
    // Read before the file is locked, to show afterwards that the client left it untouched.
    const QByteArray before = [&] {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const ReadOnlyFile readOnly(configPath());
    // Skipped where the file stays writable, as on a file system without the immutable attribute.
    if (!readOnly.holds()) {
        GTEST_SKIP() << "config.ini cannot be made read-only here";
    }
    start({"kim", "0811", "업무"});
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    // The refusal is logged with the full path of the file.
    EXPECT_TRUE(allLogs().contains("[ConfigFile] config.ini: [Writer] Name is not saved: " + configPath() +
                                   " cannot be written"))
        << allLogs().toStdString();
    QFile file(configPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(ClientProcessTest, AServerThatStopsReadingDoesNotHoldUpClosing) {
    // Version checks the client answers by echoing each, with a megabyte of context, to a server
    // that takes nothing: the client's writes fill every buffer on the way.
    TQuestion check = versionCheck(PELMO_PROJECT_VERSION);
    // 1 << 20 gives 1,048,576 characters per check.
    check.FContext = QString(1 << 20, QChar('A'));
    std::string greeting;
    // 24 checks, so at least 24 MiB of echoes, far more than socket buffers can hold.
    for (int i = 0; i < 24; ++i) {
        greeting += encodeQuestion(check) + "\r\n";
    }
    test::HostilePeer stalled(test::HostilePeer::Behaviour::GreetThenStall, greeting);
    // Overwrites the scripted peer's port, so the client connects to the stalled server instead.
    writeConfig("Server/Port", stalled.port());
    launch({"kim", "0811", "업무"});
    // Once the client has read them all, its answers are stuck on their way.
    ASSERT_TRUE(test::waitUntil([&] { return stalled.greetingsSent() == 1; }, 60s));
    client.terminate();
    // A fixed 10 s: the shutdown must not wait for its stuck writes to drain.
    ASSERT_TRUE(client.waitForFinished(10000)) << "closing waited on the stalled server";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << "exit code " << client.exitCode();
}

} // namespace
} // namespace pelmo::test
