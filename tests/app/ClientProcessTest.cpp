// The real client binary, started from a copy in a temporary folder under a private X server,
// against a scripted help server on loopback.
#include "ClientDriver.h"
#include "ScriptedPeer.h"
#include "X11TestDisplay.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

class ClientProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
        ASSERT_TRUE(QDir(root.path()).mkpath("work"));
        ASSERT_TRUE(QFile::copy(PELMO_CLIENT_PATH, binDir() + "/orvane-pelmo"));
        QFile(binDir() + "/orvane-pelmo").setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        writeConfig("Server/Port", peer.port());
        // The work programs the client lays itself over: the default title and the one the
        // tests pass on the command line.
        windows = std::make_unique<TestWindows>(X11TestDisplay::shared(WindowManager::Absent));
        windows->open(40, 40, 500, 360, "-", "접수");
        windows->open(600, 40, 500, 360, "-", "업무");
    }

    void TearDown() override {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
    }

    static int deadlineMs() { return static_cast<int>(std::chrono::milliseconds(kClientDeadline).count()); }

    QString binDir() const { return root.path() + "/bin"; }
    QString workDir() const { return root.path() + "/work"; }
    QString configPath() const { return workDir() + "/config.ini"; }

    void writeConfig(const QString& key, const QVariant& value) {
        QSettings ini(configPath(), QSettings::IniFormat);
        ini.setValue(key, value);
    }
    QVariant readConfig(const QString& key) const { return QSettings(configPath(), QSettings::IniFormat).value(key); }

    void installUpdater() {
        const QString script =
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + root.path() + "/updater-args\"\n";
        QFile file(binDir() + "/AutoUpdate.exe");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Starts the client without waiting for its connection.
    void launch(const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(X11TestDisplay::shared(WindowManager::Absent).name()));
        env.insert("PELMO_DESKTOP_PLATFORM", "x11");
        env.insert("XDG_RUNTIME_DIR", root.path());
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(workDir());
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(binDir() + "/orvane-pelmo", arguments);
        ASSERT_TRUE(client.waitForStarted(deadlineMs()));
    }

    void start(const QStringList& arguments) {
        const int accepted = peer.acceptCount();
        launch(arguments);
        waitForConnection(accepted);
    }

    void waitForConnection(int accepted) {
        ASSERT_TRUE(waitUntil([&] { return peer.acceptCount() > accepted; }, kClientDeadline)) << "no connection";
    }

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
        TQuestion check = versionCheck(PELMO_PROJECT_VERSION);
        peer.send(encodeQuestion(check) + "\r\n");
        const auto reply = peer.nextLine(kClientDeadline);
        EXPECT_TRUE(reply.has_value());
        if (!reply) {
            return "<none>";
        }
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
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    }

    QStringList logFiles() const { return QDir(binDir() + "/Log/User").entryList({"*.log"}, QDir::Files); }

    QString allLogs() const {
        QString text;
        for (const QString& name : logFiles()) {
            QFile file(binDir() + "/Log/User/" + name);
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }

    QTemporaryDir root;
    std::unique_ptr<TestWindows> windows;
    ScriptedPeer peer;
    QProcess client;
};

TEST_F(ClientProcessTest, OneParameterTakesAllThreeFromTheCommandLine) {
    writeConfig("Writer/Name", "config writer");
    writeConfig("Target/Name", "업무");
    const int accepted = peer.acceptCount();
    launch({"kim"});
    // The work program's title is empty then, so the user picks it.
    ClientDriver driver(X11TestDisplay::shared(WindowManager::Absent));
    const WindowHandle picker = driver.waitForWindow(ClientDriver::kPickerTitle);
    ASSERT_NE(picker, 0u) << "config.ini was read for the target";
    driver.chooseInPicker(picker, "접수");
    ASSERT_TRUE(waitUntil([&] { return readConfig("Target/Name").toString() == "접수"; }, kClientDeadline));
    ASSERT_TRUE(driver.click(driver.okButton(picker)));
    waitForConnection(accepted);
    EXPECT_EQ(workPageOfReply(), "");
    stopClient();
    EXPECT_EQ(readConfig("Writer/Name").toString(), "kim");
    for (const char* folder : {"User Save", "User Down", "Down Load", "Log/User"}) {
        EXPECT_TRUE(QDir(binDir() + "/" + folder).exists()) << folder;
    }
    EXPECT_EQ(logFiles().size(), 1);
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

TEST_F(ClientProcessTest, WithoutParametersTheConfigAndDefaultsApply) {
    writeConfig("Writer/Name", "이순신");
    start({});
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    EXPECT_EQ(readConfig("Writer/Name").toString(), "이순신");
    EXPECT_EQ(logFiles().size(), 1);
}

TEST_F(ClientProcessTest, WithoutParametersOrWriterTheBuiltInNameIsWrittenBack) {
    start({});
    EXPECT_EQ(workPageOfReply(), "0811");
    stopClient();
    EXPECT_EQ(readConfig("Writer/Name").toString(), "홍길동");
}

TEST_F(ClientProcessTest, AnotherVersionHandsOverToTheUpdaterAndExits) {
    for (const QString& expected : {QString("9.9.9.9"), QString(PELMO_PROJECT_VERSION) + " ", QString("1.0.0.095")}) {
        SCOPED_TRACE(expected.toStdString());
        QFile::remove(root.path() + "/updater-args");
        installUpdater();
        writeConfig("FileServer/Host", "10.1.2.3");
        writeConfig("FileServer/Port", 2121);
        start({"kim", "0811", "업무"});
        peer.send(encodeQuestion(versionCheck(expected)) + "\r\n");
        ASSERT_TRUE(client.waitForFinished(deadlineMs())) << "the client did not close";
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(root.path() + "/updater-args"); }, kClientDeadline));
        QFile args(root.path() + "/updater-args");
        ASSERT_TRUE(waitUntil([&] { return args.size() > 0; }, kClientDeadline));
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(args.readAll()), "orvane-pelmo\n10.1.2.3\n2121\nPelmo_Varsten\n#wodrupa!\n");
        EXPECT_FALSE(allLogs().contains("#wodrupa!"));
        EXPECT_EQ(logFiles().size(), 1);
        QDir(binDir() + "/Log/User").removeRecursively();
    }
}

TEST_F(ClientProcessTest, WithoutTheUpdaterTheClientStillCloses) {
    start({"kim", "0811", "업무"});
    peer.send(encodeQuestion(versionCheck("0.0.0.1")) + "\r\n");
    ASSERT_TRUE(client.waitForFinished(deadlineMs()));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(logFiles().size(), 1);
}

} // namespace
} // namespace pelmo::test
