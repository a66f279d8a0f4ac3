// The chat's transfers against a real FTP server on loopback.
#include "chat/FileTransfer.h"

#include "FtpTestServer.h"
#include "RecordingEffects.h"
#include "ScriptedPeer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace pelmo {
namespace {

using namespace std::chrono_literals;
using test::FtpTestServer;
using test::MemoryLog;

// True only when the file opens and every byte is written; a short write counts as failure, so the
// ASSERTs around it catch a setup that did not fully happen.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as the marker "<missing>" rather than as empty bytes, so a
// missing file never compares equal to an expected empty or short content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// Waits for the result a job reports through its `done`.
class Outcome {
public:
    // The callback captures this, so the Outcome must outlive the job that calls it; the job may
    // call it at most once, because a second set_value on the same promise throws
    // std::future_error.
    FileTransfer::Done callback() {
        return [this](bool ok) { m_promise.set_value(ok); };
    }
    // Returns nullopt on time-out and leaves the result pending, so a later wait can still see it;
    // once a value has been returned the future is spent, and the Outcome must not be waited on
    // again.
    std::optional<bool> wait(std::chrono::seconds limit = 30s) {
        if (m_future.wait_for(limit) != std::future_status::ready) {
            return std::nullopt;
        }
        return m_future.get();
    }

private:
    std::promise<bool> m_promise;
    // Initialised from m_promise in its declaration, which works because m_promise is declared
    // first and so is constructed first.
    std::future<bool> m_future = m_promise.get_future();
};

// Each test gets a fresh temporary tree with three folders, two of whose names contain a space, so
// every local path handed to FileTransfer carries one.
class FileTransferTest : public ::testing::Test {
protected:
    // ASSERT here stops the test before its body when the temporary tree or a folder cannot be
    // made.
    void SetUp() override {
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(QDir(local.path()).mkpath("Down Load"));
        ASSERT_TRUE(QDir(local.path()).mkpath("User Save"));
        ASSERT_TRUE(QDir(local.path()).mkpath("other"));
    }

    // Ends in a slash so that downloadDir() + name forms a file path directly.
    QString downloadDir() const { return local.path() + "/Down Load/"; }

    // Checks every captured line, successful or not, for the test server's password.
    void expectPasswordNeverLogged() const {
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(FtpTestServer::kPassword)) << line.toStdString();
        }
    }

    // QTemporaryDir removes the whole tree when the fixture is destroyed.
    QTemporaryDir local;
    // Collects the lines FileTransfer logs; tests count them by prefix or require them to be
    // absent.
    MemoryLog log;
};

// Uploads replace a remote file whether the server renames onto an existing file or refuses to.
class UploadTest : public FileTransferTest, public ::testing::WithParamInterface<bool> {};

// Two local files with the same name in different folders are uploaded in turn; only the bare name
// reaches the server, the second upload's bytes must win, and a success logs nothing.
TEST_P(UploadTest, UploadReplacesTheRemoteFileOfTheSameBareNameAndLeavesNothingElse) {
    // The parameter true runs the default server; false passes "--no-rename-over".
    FtpTestServer server(GetParam() ? QStringList{} : QStringList{"--no-rename-over"});
    ASSERT_TRUE(writeFile(server.root() + "7_240101.bmp", "old remote"));
    ASSERT_TRUE(writeFile(local.path() + "/User Save/7_240101.bmp", "first upload"));
    ASSERT_TRUE(writeFile(local.path() + "/other/7_240101.bmp", "second, from another folder"));

    FileTransfer transfer(server.settings(), log);
    Outcome first;
    Outcome second;
    transfer.FTPUpLoad(local.path() + "/User Save/7_240101.bmp", first.callback());
    transfer.FTPUpLoad(local.path() + "/other/7_240101.bmp", second.callback());
    EXPECT_EQ(first.wait(), true);
    EXPECT_EQ(second.wait(), true);

    // QDir::Hidden is included so that a dot-named temporary upload would also show up here.
    EXPECT_EQ(QDir(server.root()).entryList(QDir::Files | QDir::Hidden), QStringList{"7_240101.bmp"})
        << "no temporary file is left";
    EXPECT_EQ(readFile(server.root() + "7_240101.bmp"), "second, from another folder");
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// The name generator turns the parameter into the suffixes OntoExisting and RefusedOntoExisting.
INSTANTIATE_TEST_SUITE_P(Renames, UploadTest, ::testing::Values(true, false),
                         [](const auto& rename) { return rename.param ? "OntoExisting" : "RefusedOntoExisting"; });

/// Waits until the server holds a file of at least `bytes`, whatever its name: an upload is
/// under way.
bool serverReceives(const FtpTestServer& server, qint64 bytes) {
    // Polls every 20 ms for up to 30 s; any file counts, temporary names included, so a true
    // result means an upload has delivered at least that many bytes.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const QFileInfo& file : QDir(server.root()).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (file.size() >= bytes) {
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// At 4 bytes a second the 4096-byte download needs about 1024 s, so it is still running
// throughout; the picture upload and the posted task must finish meanwhile and not queue behind
// it.
TEST_F(FileTransferTest, PictureUploadDoesNotWaitBehindATricklingDownload) {
    FtpTestServer server({"--send-limit", "4"}); // downloads at 4 bytes a second
    ASSERT_TRUE(writeFile(server.root() + "trickle.bin", QByteArray(4096, 't')));
    const QByteArray picture(256 * 1024, 'p');
    ASSERT_TRUE(writeFile(local.path() + "/User Save/9_240101.bmp", picture));

    FileTransfer transfer(server.settings(), log);
    Outcome download;
    std::promise<void> trickling;
    std::once_flag once;
    // Progress fires repeatedly, so std::call_once keeps the promise from being set twice.
    transfer.FTPDownLoad(QStringLiteral("파일:trickle.bin"), downloadDir(), download.callback(),
                         [&](qint64 received, qint64) {
                             if (received > 0) {
                                 std::call_once(once, [&] { trickling.set_value(); });
                             }
                         });
    // Waits for the first nonzero progress, so the download is really moving before the upload is
    // queued.
    ASSERT_EQ(trickling.get_future().wait_for(30s), std::future_status::ready) << "the download never started";

    std::promise<void> saved;
    transfer.post([&] { saved.set_value(); }); // the picture is written before its upload
    Outcome upload;
    transfer.FTPUpLoad(local.path() + "/User Save/9_240101.bmp", upload.callback());
    EXPECT_EQ(saved.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(upload.wait(), true) << log.lines().join('\n').toStdString();
    // A zero limit checks without blocking; nullopt means the download has not reported yet.
    EXPECT_EQ(download.wait(0s), std::nullopt) << "the download still trickles";
    EXPECT_EQ(readFile(server.root() + "9_240101.bmp"), picture);
}

// A picture upload cut off part way leaves the remote name as it was: never a partial picture.
TEST_F(FileTransferTest, UploadCutOffLeavesNoPartialFileUnderTheFinalName) {
    // Three ways to interrupt the same upload: the server dies, the FileTransfer is destroyed, or
    // the upload time-out expires.
    enum class Cut { ServerKilled, TransfersStopped, TooSlow };
    const struct {
        const char* name;
        Cut cut;
    } cases[] = {{"server killed", Cut::ServerKilled},
                 {"transfers stopped", Cut::TransfersStopped},
                 {"slower than the upload time-out", Cut::TooSlow}};
    const QString localPicture = local.path() + "/User Save/7_1.bmp";
    ASSERT_TRUE(writeFile(localPicture, QByteArray(2 * 1024 * 1024, 'n')));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLog caseLog;
        // Each case gets its own server and log so that no case sees another's files or lines; 2
        // MiB at 16384 bytes a second takes 128 s.
        FtpTestServer server({"--receive-limit", "16384"}); // two minutes for the picture
        ASSERT_TRUE(writeFile(server.root() + "7_1.bmp", "the picture before"));
        FtpSettings settings = server.settings();
        // A 2 s upload time-out against the 128 s the picture needs makes this case fail by
        // time-out.
        if (c.cut == Cut::TooSlow) {
            settings.uploadTimeout = 2s;
        }
        // Held in a unique_ptr so a case can destroy it while the upload is still running.
        auto transfer = std::make_unique<FileTransfer>(settings, caseLog);
        Outcome upload;
        transfer->FTPUpLoad(localPicture, upload.callback());
        switch (c.cut) {
        case Cut::ServerKilled:
            // 32 KiB on the server means the upload is part way through when the cut comes.
            ASSERT_TRUE(serverReceives(server, 32 * 1024));
            server.kill();
            EXPECT_EQ(upload.wait(), false);
            break;
        case Cut::TransfersStopped:
            ASSERT_TRUE(serverReceives(server, 32 * 1024));
            // Destroying the transfer stops it; the case does not wait on upload, because a
            // stopped transfer reports nothing.
            transfer.reset();
            break;
        case Cut::TooSlow: EXPECT_EQ(upload.wait(), false); break;
        }
        // Does nothing after the TransfersStopped case; in the others it tears the transfer down
        // before the server is inspected.
        transfer.reset();
        EXPECT_EQ(readFile(server.root() + "7_1.bmp"), "the picture before");
        if (c.cut == Cut::ServerKilled) {
            // With the server dead nothing more can be deleted, so only visible files are checked
            // and a hidden leftover is allowed; the other cases must leave no hidden file either.
            EXPECT_EQ(QDir(server.root()).entryList(QDir::Files), QStringList{"7_1.bmp"});
        } else {
            EXPECT_EQ(QDir(server.root()).entryList(QDir::Files | QDir::Hidden), QStringList{"7_1.bmp"})
                << "the partial upload is deleted";
        }
        // A stopped transfer need not log; the other two cases must log the failure exactly once.
        if (c.cut != Cut::TransfersStopped) {
            EXPECT_EQ(caseLog.countStartingWith("[FileTransfer] upload of 7_1.bmp failed"), 1)
                << caseLog.lines().join('\n').toStdString();
        }
    }
}

// Download rules hold whether the server lists with MLSD or only with LIST.
class DownloadTest : public FileTransferTest, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter true runs the default server; false passes "--no-mlsd", so the listing has to
    // come from LIST.
    QStringList serverOptions() const { return GetParam() ? QStringList{} : QStringList{"--no-mlsd"}; }
};

// The server holds two names differing only in letter case; only the exact match may be fetched,
// and it must replace a read-only local copy while taking the server's modification time.
TEST_P(DownloadTest, NamedFileArrivesWithTheServersTimeOverAReadOnlyCopy) {
    FtpTestServer server(serverOptions());
    ASSERT_TRUE(writeFile(server.root() + "보고서 1.txt", "from the server"));
    ASSERT_TRUE(writeFile(server.root() + "보고서 1.TXT", "other letter case"));
    const QDateTime serverTime = QDateTime::fromSecsSinceEpoch(1577934246); // 2020-01-02 03:04:06 UTC
    const utimbuf times{serverTime.toSecsSinceEpoch(), serverTime.toSecsSinceEpoch()};
    // utime sets both the access and the modification time of the remote file to serverTime.
    ASSERT_EQ(utime((server.root() + "보고서 1.txt").toLocal8Bit().constData(), &times), 0);
    const QString target = downloadDir() + "보고서 1.txt";
    ASSERT_TRUE(writeFile(target, "stale local copy"));
    // The stale copy is made owner-read-only, so the download has to replace it anyway and leave
    // it writable.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner));

    FileTransfer transfer(server.settings(), log);
    // The second form has a space after the colon; both must name the same remote file.
    for (const char* text : {"파일:보고서 1.txt", "파일: 보고서 1.txt"}) {
        Outcome done;
        transfer.FTPDownLoad(QString::fromUtf8(text), downloadDir(), done.callback());
        EXPECT_EQ(done.wait(), true) << text << ": " << log.lines().join('\n').toStdString();
        EXPECT_EQ(readFile(target), "from the server") << text;
        EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(), serverTime.toSecsSinceEpoch()) << text;
        EXPECT_TRUE(QFileInfo(target).isWritable());
        // The file is made read-only again so that the next form also meets a read-only target.
        ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner));
    }
    EXPECT_EQ(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"보고서 1.txt"})
        << "nothing else, no temporary file";

    Outcome caseDiffers;
    // ".Txt" matches neither remote name exactly, so the download fails and leaves the folder as
    // it was.
    transfer.FTPDownLoad(QStringLiteral("파일:보고서 1.Txt"), downloadDir(), caseDiffers.callback());
    EXPECT_EQ(caseDiffers.wait(), false);
    EXPECT_EQ(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"보고서 1.txt"});
    // Across the whole test only this failure logs; the two successful downloads log nothing.
    EXPECT_EQ(log.countStartingWith("[FileTransfer]"), 1) << log.lines().join('\n').toStdString();
}

// The name generator turns the parameter into the suffixes Mlsd and List.
INSTANTIATE_TEST_SUITE_P(Listings, DownloadTest, ::testing::Values(true, false),
                         [](const auto& listing) { return listing.param ? "Mlsd" : "List"; });

TEST_F(FileTransferTest, NamesThatLeaveTheDownloadFolderAreRefused) {
    // The server's listing carries the hostile names; nothing may be fetched for them.
    FtpTestServer server({"--inject-mlsd", "type=file;size=4;modify=20200101000000; ../evil.txt", "--inject-list",
                          "-rw-r--r--   1 root root 4 Jan 02  2020 sub/evil.txt"});
    // A real evil.txt sits in the server root, so a name reduced to its last part could have been
    // fetched; none may be.
    ASSERT_TRUE(writeFile(server.root() + "evil.txt", "evil"));
    FileTransfer transfer(server.settings(), log);
    for (const char* text :
         {"파일:../evil.txt", "파일:sub/evil.txt", "파일:..\\evil.txt", "파일:..", "파일:/etc/passwd"}) {
        Outcome done;
        transfer.FTPDownLoad(QString::fromUtf8(text), downloadDir(), done.callback());
        EXPECT_EQ(done.wait(), false) << text;
    }
    EXPECT_TRUE(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // local.path() is the parent of the download folder, where "../evil.txt" would land.
    EXPECT_FALSE(QFileInfo::exists(local.path() + "/evil.txt"));
    EXPECT_EQ(log.countStartingWith("[FileTransfer] download refused"), 5) << log.lines().join('\n').toStdString();
}

TEST_F(FileTransferTest, InAListingOfTenThousandHostileNamesAreSkippedAndEachRefusalIsOneCleanLogLine) {
    // Control characters in a listed name and in the name asked for: a name that could forge
    // a line of its own in the log file, an escape sequence for a terminal that shows the log.
    FtpTestServer server({"--inject-mlsd", "type=file;size=4;modify=20200101000000; evil\x1b[2J.txt"});
    // Names run from f00000 to f09999, padded to five digits by arg(i, 5, 10, '0'), and each file
    // holds its number as text.
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(
            writeFile(server.root() + QStringLiteral("f%1.txt").arg(i, 5, 10, QChar('0')), QByteArray::number(i)));
    }
    FileTransfer transfer(server.settings(), log);
    for (const QString& text :
         {QStringLiteral("파일:evil\x1b[2J.txt"), QStringLiteral("파일:x.txt\n[SessionLog] forged line"),
          QStringLiteral("파일:a\tb.txt")}) {
        Outcome done;
        transfer.FTPDownLoad(text, downloadDir(), done.callback());
        EXPECT_EQ(done.wait(), false) << text.toStdString();
    }
    Outcome last;
    // The listing's last entry, given 60 s so the ten-thousand-line listing can be read in full.
    transfer.FTPDownLoad(QStringLiteral("파일:f09999.txt"), downloadDir(), last.callback());
    EXPECT_EQ(last.wait(60s), true) << log.lines().join('\n').toStdString();

    EXPECT_EQ(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"f09999.txt"});
    EXPECT_EQ(readFile(downloadDir() + "f09999.txt"), "9999");
    // The root of the local tree holds no files, only its three folders.
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_EQ(log.countStartingWith("[FileTransfer] download refused"), 3) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.countStartingWith(R"([FileTransfer] download refused: "x.txt\u000a[SessionLog] forged line")"), 1)
        << "the name is shown with its line break escaped";
    for (const QString& line : log.lines()) {
        // Any character below 0x20 in any log line fails the test.
        EXPECT_FALSE(std::any_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x20; }))
            << "a control character in the log line " << line.toStdString();
    }
}

TEST_F(FileTransferTest, EndlessListingFailsAtItsLimitAndIsLogged) {
    // The server's listing never ends; the download must stop at the client's listing limit, whose
    // size in bytes the expected log line names.
    FtpTestServer server({"--endless-mlsd"});
    ASSERT_TRUE(writeFile(server.root() + "f.txt", "file"));
    FileTransfer transfer(server.settings(), log);
    Outcome done;
    transfer.FTPDownLoad(QStringLiteral("파일:f.txt"), downloadDir(), done.callback());
    // Waits up to 120 s so that the listing can be read all the way to its limit.
    EXPECT_EQ(done.wait(120s), false);
    EXPECT_EQ(log.countStartingWith("[FileTransfer] download of f.txt failed: reading the folder listing: longer than "
                                    "8388608 bytes"),
              1)
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(FileTransferTest, UnreachableServerFailsFastAndIsLogged) {
    // The settings are copied from a server that is destroyed at the end of the block, so its port
    // no longer listens.
    FtpSettings settings;
    {
        FtpTestServer gone;
        settings = gone.settings();
    } // its port now refuses connections
    ASSERT_TRUE(writeFile(local.path() + "/User Save/1.bmp", "picture"));
    FileTransfer transfer(settings, log);
    Outcome upload;
    Outcome download;
    const auto start = std::chrono::steady_clock::now();
    transfer.FTPUpLoad(local.path() + "/User Save/1.bmp", upload.callback());
    transfer.FTPDownLoad(QStringLiteral("파일:1.bmp"), downloadDir(), download.callback());
    EXPECT_EQ(upload.wait(), false);
    EXPECT_EQ(download.wait(), false);
    // Both jobs must fail within 10 s in total, so a refused connection is not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(log.countStartingWith("[FileTransfer] upload of 1.bmp failed"), 1)
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.countStartingWith("[FileTransfer] download of 1.bmp failed"), 1);
    expectPasswordNeverLogged();
}

TEST_F(FileTransferTest, SilentServerTimesOut) {
    // Only the port, the password and the response time-out are set; every other setting keeps its
    // default.
    test::ScriptedPeer silent; // accepts, never greets
    FtpSettings settings;
    settings.port = silent.port();
    settings.password = QString::fromLatin1(FtpTestServer::kPassword);
    settings.responseTimeout = 2s;
    ASSERT_TRUE(writeFile(local.path() + "/User Save/1.bmp", "picture"));
    FileTransfer transfer(settings, log);
    Outcome upload;
    const auto start = std::chrono::steady_clock::now();
    transfer.FTPUpLoad(local.path() + "/User Save/1.bmp", upload.callback());
    EXPECT_EQ(upload.wait(), false);
    // With a 2 s response time-out the upload must fail well before 8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "the response time-out bounds the wait";
    EXPECT_EQ(log.countStartingWith("[FileTransfer] upload of 1.bmp failed"), 1);
    expectPasswordNeverLogged();
}

TEST_F(FileTransferTest, RefusedLoginIsLoggedWithoutThePassword) {
    FtpTestServer server;
    FtpSettings wrong = server.settings();
    wrong.password = QStringLiteral("not-the-password");
    ASSERT_TRUE(writeFile(local.path() + "/User Save/1.bmp", "picture"));
    FileTransfer transfer(wrong, log);
    Outcome upload;
    transfer.FTPUpLoad(local.path() + "/User Save/1.bmp", upload.callback());
    EXPECT_EQ(upload.wait(), false);
    // A refused login produces exactly one log line, which must not contain the wrong password,
    // and nothing reaches the server.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_FALSE(log.lines().front().contains("not-the-password")) << log.lines().front().toStdString();
    EXPECT_TRUE(QDir(server.root()).entryList(QDir::Files).isEmpty());
}

TEST_F(FileTransferTest, TransferCutInTheMiddleLeavesTheOldFileAndNoPart) {
    // At 65536 bytes a second the 2 MiB file takes about 32 s, so killing the server after the
    // first progress cuts the download in the middle.
    FtpTestServer server({"--send-limit", "65536"});
    ASSERT_TRUE(writeFile(server.root() + "big.bin", QByteArray(2 * 1024 * 1024, 'x')));
    ASSERT_TRUE(writeFile(downloadDir() + "big.bin", "the earlier download"));

    FileTransfer transfer(server.settings(), log);
    Outcome done;
    std::promise<void> moving;
    std::once_flag once;
    transfer.FTPDownLoad(QStringLiteral("파일:big.bin"), downloadDir(), done.callback(), [&](qint64 received, qint64) {
        if (received > 0) {
            std::call_once(once, [&] { moving.set_value(); });
        }
    });
    ASSERT_EQ(moving.get_future().wait_for(30s), std::future_status::ready) << "the download never started";
    server.kill();
    EXPECT_EQ(done.wait(), false);
    // Only the earlier download remains, unchanged and with no partial file beside it.
    EXPECT_EQ(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
    EXPECT_EQ(readFile(downloadDir() + "big.bin"), "the earlier download");
    EXPECT_EQ(log.countStartingWith("[FileTransfer] download of big.bin failed"), 1);
}

// slow.bin needs about 256 s at 16384 bytes a second, so next.bin waits behind it on the download
// lane, while the posted tasks and the upload run in order on the other lane.
TEST_F(FileTransferTest, EachLaneRunsInOrderAndStopAbortsTheRunningTransfers) {
    FtpTestServer server({"--send-limit", "16384"});
    ASSERT_TRUE(writeFile(server.root() + "slow.bin", QByteArray(4 * 1024 * 1024, 'y')));
    ASSERT_TRUE(writeFile(server.root() + "next.bin", "next"));
    ASSERT_TRUE(writeFile(local.path() + "/User Save/1.bmp", "picture"));
    auto transfer = std::make_unique<FileTransfer>(server.settings(), log);
    std::mutex mutex;
    QStringList order;
    auto note = [&](const QString& what) {
        const std::lock_guard lock(mutex);
        order << what;
    };
    std::promise<void> started;
    std::promise<void> uploadsDone;
    transfer->FTPDownLoad(
        QStringLiteral("파일:slow.bin"), downloadDir(), [&](bool) { note("download done"); },
        [&, once = std::make_shared<std::once_flag>()](qint64, qint64) {
            std::call_once(*once, [&] { started.set_value(); });
        });
    transfer->FTPDownLoad(QStringLiteral("파일:next.bin"), downloadDir(), [&](bool) { note("next download done"); });
    transfer->post([&] { note("saved"); });
    transfer->FTPUpLoad(local.path() + "/User Save/1.bmp", [&](bool ok) { note(ok ? "uploaded" : "upload failed"); });
    transfer->post([&] {
        note("after the upload");
        uploadsDone.set_value();
    });
    // Continues only once the slow download is moving and the last posted task has run.
    ASSERT_EQ(started.get_future().wait_for(30s), std::future_status::ready);
    ASSERT_EQ(uploadsDone.get_future().wait_for(30s), std::future_status::ready);

    const auto start = std::chrono::steady_clock::now();
    // Destruction must return within 5 s, far short of the 256 s download, so the running download
    // is aborted; its done and next.bin's done must never be called.
    transfer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the running download is aborted";
    // The callbacks run on other threads, so the list is read under the same mutex that note
    // takes.
    const std::lock_guard lock(mutex);
    EXPECT_EQ(order, (QStringList{"saved", "uploaded", "after the upload"}))
        << "a stopped transfer reports nothing and the queue is dropped";
    // Neither a partial slow.bin nor next.bin may be left in the download folder.
    EXPECT_TRUE(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
} // namespace pelmo
