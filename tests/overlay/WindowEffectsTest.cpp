/*
 * Exercises WindowEffects over a TestSession and a plain widget: a received picture is written
 * into the user save folder under the work page's name, settings are read back from the session's
 * shared fields, and chat steps made on another thread reach a chat panel only after attachChat,
 * through a TUIThread updater. The fixture's member order matters: `session` is bound to
 * `testSession` and `window` exists before `effects` is built from both.
 */
#include "overlay/WindowEffects.h"

#include "ChatPanelStandIn.h"
#include "TestSession.h"
#include "annotation/BitmapCodec.h"
#include "annotation/TDrawInfo.h"
#include "capture/platform/DesktopServices.h"
#include "chat/ChatView.h"
#include "chat/TUIThread.h"
#include "common/PictureFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <thread>

namespace pelmo::test {
namespace {

class WindowEffectsTest : public ::testing::Test {
protected:
    // Checked up front so that the file tests below fail here, and not later on a confusing open
    // error.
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
    // The work page is appended with no separator, so UserSaveDir is expected to end in one; an
    // older file is written first so the test shows it is replaced.
    const QString path = session.Folders.UserSaveDir + "0811";
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older picture");
    }
    // The file read back must decode to exactly the picture, so the old bytes are overwritten
    // rather than appended to.
    effects.storeReceivedPicture(EncodeBitmap(picture));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(decodePictureFile(file.readAll()), picture);
}

TEST_F(WindowEffectsTest, AnUnreadablePictureFailsAndLeavesTheFileAlone) {
    const QString path = session.Folders.UserSaveDir + "0811";
    // The content does not decode to a picture: the call throws before anything is written, so no
    // file appears at all.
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

// The bubble added before attachChat is dropped, which is why two bubbles are expected and not
// three. The three later calls run on another thread and are delivered by the updater, so events
// are pumped until the count is reached. Only the answer reaches the current box's message list,
// and it keeps the whole line.
TEST_F(WindowEffectsTest, ChatStepsReachThePanelThroughTheUpdater) {
    using namespace std::chrono_literals;
    DrawingState drawing;
    TDrawInfo box(drawing, 10, 10, 60, 60);
    drawing.CurrentDrawInfo = &box;
    ChatPanelStandIn chat(drawing, &window);
    TUIThread updater(chat.panel, chat.log);
    effects.addChatBubble(ChatSide::Left, QStringLiteral("a상담원>오후 02:05>먼저 붙은 줄")); // not attached yet
    effects.attachChat(chat.panel, updater, drawing);

    // As the reader thread hands them over.
    std::thread reader([&] {
        effects.addAnswerToCurrentBox(QStringLiteral("a상담원>오후 02:06>답변입니다"));
        effects.addChatBubble(ChatSide::Left, QStringLiteral("a상담원>오후 02:06>답변입니다"));
        effects.addChatBubble(ChatSide::Right, QStringLiteral("u박영희>오후 02:07>동료"));
    });
    reader.join();
    ASSERT_TRUE(pumpUntil([&] { return chat.panel.chatView()->bubbleCount() == 2; }, 10s));
    const ChatView& view = *chat.panel.chatView();
    EXPECT_EQ(view.bubbleAt(0).position, ChatSide::Left);
    EXPECT_EQ(view.bubbleAt(0).title, "상담원");
    EXPECT_EQ(view.bubbleAt(0).color, 0xFFFFFFFF);
    EXPECT_EQ(view.bubbleAt(1).position, ChatSide::Right);
    EXPECT_EQ(box.FMsgList, QStringList{"a상담원>오후 02:06>답변입니다"});

    // Clearing takes effect at once, with no pumping, once the panel is attached.
    effects.clearChatView();
    EXPECT_EQ(view.bubbleCount(), 0);
    // The updater is stopped before the fixture's widgets are destroyed.
    updater.Terminate();
}

} // namespace
} // namespace pelmo::test
