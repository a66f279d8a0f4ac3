/*
 * Checks the hand-off to the updater. LaunchAutoUpdate gets a folder that may hold a fake
 * AutoUpdate.exe, a null desktop backend and a sink that keeps every log line. The fixture writes
 * the fake updater as a shell script, and the file mode it is given decides whether it can start.
 * A started script leaves a file named started, which the tests poll for. Each test checks the
 * return value and the exact log lines, including that the password argument never appears in
 * them.
 */
#include "app/UpdateHandOff.h"

#include "capture/platform/DesktopServicesNull.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace pelmo {
namespace {

// Keeps every line in order, so tests can count the lines and match each one exactly.
class LinesLog final : public LogSink {
public:
    void addLog(const QString& line) override { lines << line; }
    QStringList lines;
};

class UpdateHandOffTest : public ::testing::Test {
protected:
    void installUpdater(QFileDevice::Permissions permissions) {
        QFile file(dir.filePath("AutoUpdate.exe"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script writes its arguments to a file named started beside it. That file is the only
        // sign the program really ran.
        file.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(dir.filePath("started")).toUtf8());
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    }
    bool launch() {
        return LaunchAutoUpdate(desktop, log, dir.filePath("orvane-pelmo"), "10.1.2.3", "2121", "Pelmo_Varsten",
                                "#wodrupa!");
    }
    QTemporaryDir dir;
    DesktopServicesNull desktop;
    LinesLog log;
};

TEST_F(UpdateHandOffTest, TheHandOffIsLoggedWithoutThePassword) {
    installUpdater(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(launch());
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines.first(), QStringLiteral("[TfrmMain.LaunchAutoUpdate] starting %1 orvane-pelmo 10.1.2.3 2121 "
                                                "Pelmo_Varsten (password not shown)")
                                     .arg(dir.filePath("AutoUpdate.exe")));
    // The updater runs as its own process, so the test waits up to thirty seconds for its file
    // instead of expecting it at once.
    QDeadlineTimer deadline(30000);
    while (!QFile::exists(dir.filePath("started")) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("started")));
}

TEST_F(UpdateHandOffTest, AMissingOrUnusableUpdaterIsLoggedAndNothingStarts) {
    // No updater has been written yet, so the first call meets the missing case. The same folder
    // then gets a file without the exec bit for the second call.
    EXPECT_FALSE(launch());
    installUpdater(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(launch());
    ASSERT_EQ(log.lines.size(), 2);
    // The log keeps what the user was told: an installed client is updated by the administrator.
    const QString told = askAdministratorToUpdateMessage().replace("\r\n", " ");
    EXPECT_TRUE(log.lines[0].endsWith("AutoUpdate.exe is missing; the client closes without it: " + told));
    EXPECT_TRUE(log.lines[1].endsWith("AutoUpdate.exe is not executable; the client closes without it: " + told));
    EXPECT_TRUE(told.contains("관리자에게 orvane-pelmo 패키지를 업데이트해 달라고 요청하세요"));
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains("#wodrupa!"));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("started")));
}

} // namespace
} // namespace pelmo
