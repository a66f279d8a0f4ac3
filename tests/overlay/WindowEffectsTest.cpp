#include "overlay/WindowEffects.h"

#include "annotation/BitmapCodec.h"
#include "capture/platform/DesktopServices.h"
#include "common/PictureFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace pelmo {
namespace {

class WindowEffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("PELMO_DESKTOP_PLATFORM", "null");
        desktop = loadDesktopServices();
        objects.Folders.UserSaveDir = dir.path() + "/User Save/";
        ASSERT_TRUE(QDir().mkpath(objects.Folders.UserSaveDir));
        objects.Fields.setWorkPage("0811");
    }

    QTemporaryDir dir;
    QWidget window;
    ProcessObjects objects;
    std::unique_ptr<DesktopServices> desktop;
};

TEST_F(WindowEffectsTest, AReceivedPictureReplacesTheWorkPageFile) {
    WindowEffects effects(window, objects, *desktop, dir.path() + "/orvane-pelmo");
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    picture.setPixel(3, 2, qRgb(255, 0, 0));
    const QString path = objects.Folders.UserSaveDir + "0811";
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
    WindowEffects effects(window, objects, *desktop, dir.path() + "/orvane-pelmo");
    const QString path = objects.Folders.UserSaveDir + "0811";
    EXPECT_ANY_THROW(effects.storeReceivedPicture(QStringLiteral("bm90IGEgcGljdHVyZQ==")));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(WindowEffectsTest, SettingsAreReadFromTheSharedFields) {
    WindowEffects effects(window, objects, *desktop, dir.path() + "/orvane-pelmo");
    objects.Fields.setManagerMode(true);
    objects.Fields.setWriterField("홍길동");
    objects.Fields.setWorkPage("0900");
    EXPECT_TRUE(effects.managerMode());
    EXPECT_EQ(effects.writerFieldText(), "홍길동");
    EXPECT_EQ(effects.workPage(), "0900");
}

} // namespace
} // namespace pelmo
