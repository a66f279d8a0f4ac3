#include "app/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pelmo {
namespace {

class AppFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
        ASSERT_TRUE(QDir(root.path()).mkpath("data"));
    }
    QString bin() const { return root.filePath("bin"); }
    QString data() const { return root.filePath("data"); }
    QTemporaryDir root;
};

TEST_F(AppFoldersTest, FoldersGoBesideTheExecutable) {
    const AppFolders folders = AppFolders::createBeside(bin(), data());
    EXPECT_EQ(folders.LogDir, bin() + "/Log/User/");
    EXPECT_EQ(folders.UserSaveDir, bin() + "/User Save/");
    for (const QString& dir : {folders.UserSaveDir, folders.UserDownDir, folders.DownloadDir, folders.LogDir}) {
        EXPECT_TRUE(QDir(dir).exists()) << dir.toStdString();
    }
    EXPECT_TRUE(folders.note.isEmpty());
    EXPECT_FALSE(QDir(data() + "/orvane-pelmo").exists());
}

TEST_F(AppFoldersTest, WhereTheLogFolderCannotBeMadeAllFourGoToTheUsersDataFolder) {
    // A plain file named like the log folder, as in a package's read-only installation folder.
    QFile blocker(bin() + "/Log");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const AppFolders folders = AppFolders::createBeside(bin(), data());
    const QString home = data() + "/orvane-pelmo/";
    EXPECT_EQ(folders.UserSaveDir, home + "User Save/");
    EXPECT_EQ(folders.UserDownDir, home + "User Down/");
    EXPECT_EQ(folders.DownloadDir, home + "Down Load/");
    EXPECT_EQ(folders.LogDir, home + "Log/User/");
    for (const QString& dir : {folders.UserSaveDir, folders.UserDownDir, folders.DownloadDir, folders.LogDir}) {
        EXPECT_TRUE(QDir(dir).exists()) << dir.toStdString();
    }
    EXPECT_TRUE(folders.note.contains(bin())) << folders.note.toStdString();
    EXPECT_TRUE(folders.note.contains(data() + "/orvane-pelmo")) << folders.note.toStdString();
}

TEST(AppFoldersHome, TheDataHomeFollowsXdgDataHome) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/pelmo-data-home");
    EXPECT_EQ(AppFolders::userDataHome(), "/tmp/pelmo-data-home");
    if (saved.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", saved);
    }
}

} // namespace
} // namespace pelmo
