/*
 * Tests AppFolders::createBeside, which makes the four client folders under the executable's
 * folder, or all four under the user's data folder plus "orvane-pelmo" when the log folder cannot
 * be made there. Its note explains a fallback or a total failure, and usable is false only in the
 * second case. Folders it creates get mode 0700 whatever the umask, while folders that already
 * exist keep their mode. AppFolders::userDataHome follows XDG_DATA_HOME.
 */
#include "app/AppFolders.h"

#include "FileModes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pelmo {
namespace {

using test::modeOf;
using test::ProcessUmask;

// bin and data stand for the executable's folder and the user's data folder; QTemporaryDir removes
// both after each test.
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
    // When the folders can be made beside the executable, the note stays empty and nothing is made
    // under the data folder.
    EXPECT_TRUE(folders.note.isEmpty());
    EXPECT_FALSE(QDir(data() + "/orvane-pelmo").exists());
}

TEST_F(AppFoldersTest, WhereTheLogFolderCannotBeMadeAllFourGoToTheUsersDataFolder) {
    // A plain file named like the log folder, as in a package's read-only installation folder.
    QFile blocker(bin() + "/Log");
    // With a plain file named Log in place, making Log/User fails, which forces the fallback.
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
    // The note names both the place that failed and the place used, while usable stays true.
    EXPECT_TRUE(folders.note.contains(bin())) << folders.note.toStdString();
    EXPECT_TRUE(folders.note.contains(data() + "/orvane-pelmo")) << folders.note.toStdString();
    EXPECT_TRUE(folders.usable);
}

TEST_F(AppFoldersTest, WhereNeitherPlaceWorksTheNoteSaysSoInsteadOfNamingAFolder) {
    // Plain files where the log folder and the data folder should be: a read-only installation
    // and a user without a usable data folder.
    for (const QString& path : {bin() + "/Log", data() + "/orvane-pelmo"}) {
        // Each QFile closes when it goes out of scope at the end of its loop pass; the empty file
        // is all that is needed.
        QFile blocker(path);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const AppFolders folders = AppFolders::createBeside(bin(), data());
    EXPECT_FALSE(folders.usable);
    EXPECT_TRUE(folders.note.contains("can be made neither beside the executable in " + bin() + " nor in " + data() +
                                      "/orvane-pelmo"))
        << folders.note.toStdString();
    EXPECT_TRUE(folders.note.endsWith("the session log cannot be saved")) << folders.note.toStdString();
    // Once both places fail, the note must not read like the success notes that give a folder.
    EXPECT_FALSE(folders.note.contains("they are in")) << "no folder is named as if it worked";
}

TEST_F(AppFoldersTest, FoldersItMakesAreTheOwnersAloneInEitherPlace) {
    // A umask of 022 would give new folders mode 0755, so an expected mode of 0700 means the code
    // sets the mode itself.
    const ProcessUmask usual(022); // which would leave them readable by anyone
    const struct {
        const char* place;
        bool blockBeside;
        const char* madeUnder; ///< relative to the root: every folder below it is the client's
    } cases[] = {
        {"beside the executable", false, "bin"},
        {"in the user's data folder", true, "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        QTemporaryDir caseRoot;
        ASSERT_TRUE(QDir(caseRoot.path()).mkpath("bin"));
        // The data home itself is missing too: the client makes it, for its owner alone.
        const QString dataHome = caseRoot.filePath("data/share");
        if (c.blockBeside) {
            QFile blocker(caseRoot.filePath("bin/Log"));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const AppFolders folders = AppFolders::createBeside(caseRoot.filePath("bin"), dataHome);
        ASSERT_TRUE(folders.usable);
        const QString under = caseRoot.filePath(QString::fromLatin1(c.madeUnder));
        QStringList made;
        for (const QString& dir : {folders.UserSaveDir, folders.UserDownDir, folders.DownloadDir, folders.LogDir}) {
            // The loop walks up from each folder while it stays under `under`. For example,
            // bin/Log/User adds bin/Log/User and bin/Log, then stops at bin, which is the root's
            // own folder.
            for (QString path = QDir::cleanPath(dir); path.startsWith(under + "/"); path = QFileInfo(path).path()) {
                made << path;
            }
        }
        // LogDir ends in a slash, so appending ".." and cleaning the path gives its parent, for
        // example .../Log/User/.. becomes .../Log.
        EXPECT_TRUE(made.contains(QDir::cleanPath(folders.LogDir + ".."))) << "the log folder's parent counts too";
        for (const QString& dir : made) {
            EXPECT_EQ(modeOf(dir), 0700u) << dir.toStdString();
        }
    }
}

TEST_F(AppFoldersTest, FoldersThatExistKeepTheirMode) {
    // Set by hand, say to let a help desk colleague collect the logs.
    ASSERT_TRUE(QDir(bin()).mkpath("Log/User"));
    ASSERT_TRUE(QFile::setPermissions(bin() + "/Log/User", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                               QFileDevice::ExeGroup));
    const AppFolders folders = AppFolders::createBeside(bin(), data());
    // The folder already existed, so its hand-set mode of 0750 survives createBeside.
    EXPECT_EQ(modeOf(folders.LogDir), 0750u);
}

TEST(AppFoldersHome, TheDataHomeFollowsXdgDataHome) {
    // The variable is saved and put back so that later tests see the environment unchanged.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/pelmo-data-home");
    EXPECT_EQ(AppFolders::userDataHome(), "/tmp/pelmo-data-home");
    // qgetenv returns a null array for an unset variable, which tells unset apart from set but
    // empty.
    if (saved.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", saved);
    }
}

} // namespace
} // namespace pelmo
