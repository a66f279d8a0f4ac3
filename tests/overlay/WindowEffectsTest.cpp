#include "overlay/WindowEffects.h"

#include "TestSession.h"
#include "annotation/BitmapCodec.h"
#include "common/PictureFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

class WindowEffectsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir(session.Folders.UserSaveDir).exists()); }

    TestSession testSession;
    ClientSession& session = testSession.session;
    QWidget window;
    WindowEffects effects{window, session};
};

TEST_F(WindowEffectsTest, AReceivedPictureReplacesTheWorkPageFile) {
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    picture.setPixel(3, 2, qRgb(255, 0, 0));
    const QString path = session.Folders.UserSaveDir + "0811";
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older picture");
    }
    effects.storeReceivedPicture(EncodeBitmap(picture));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(decodePictureFile(file.readAll()), picture);
}

TEST_F(WindowEffectsTest, AnUnreadablePictureFailsAndLeavesTheFileAlone) {
    const QString path = session.Folders.UserSaveDir + "0811";
    EXPECT_ANY_THROW(effects.storeReceivedPicture(QStringLiteral("bm90IGEgcGljdHVyZQ==")));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(WindowEffectsTest, SettingsAreReadFromTheSharedFields) {
    session.Fields.setManagerMode(true);
    session.Fields.setWriterField("홍길동");
    session.Fields.setWorkPage("0900");
    EXPECT_TRUE(effects.managerMode());
    EXPECT_EQ(effects.writerFieldText(), "홍길동");
    EXPECT_EQ(effects.workPage(), "0900");
}

} // namespace
} // namespace pelmo::test
