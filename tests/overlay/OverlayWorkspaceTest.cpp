// The editing parts wired into a window with the real picture area (offscreen).
#include "overlay/OverlayWorkspace.h"

#include "ChatPanelStandIn.h"
#include "RecordingEffects.h"
#include "TestSession.h"
#include "chat/ChatContent.h"
#include "chat/ChatView.h"
#include "chat/TfrmChat.h"
#include "overlay/OverlayView.h"
#include "overlay/SideMenu.h"
#include "overlay/StyleControls.h"
#include "overlay/WindowDrag.h"
#include "protocol/RequestCode.h"
#include "protocol/ServerConnection.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

QImage flatCapture() {
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(qRgb(200, 210, 220));
    return image;
}

class OverlayWorkspaceTest : public ::testing::Test {
protected:
    OverlayWorkspaceTest() {
        window.resize(800, 600);
        new QVBoxLayout(&settings);
        new QVBoxLayout(&debug);
        view.showPicture(testSession.session.ScreenCapture.Bitmap());
        workspace.addBaseEntry();
        window.show();
    }

    TestSession testSession{flatCapture()};
    RecordingEffects effects;
    ClientSession::Attachment attachment = testSession.session.attachWindow(effects);
    QWidget window;
    DrawingState drawing;
    test::ChatServicesStandIn chat{drawing};
    OverlayView view{window};
    WindowDrag drag{window};
    QWidget settings;
    QGroupBox debug;
    OverlayWorkspace workspace{window,
                               *view.imgView,
                               {view.SidebarTop, view.SidebarBottom, view.SidebarLeft, view.SidebarRight},
                               drag,
                               testSession.session,
                               attachment.connection(),
                               settings,
                               debug,
                               chat.services};
};

TEST_F(OverlayWorkspaceTest, DragOnThePictureStartsAQuestionAndOpensThePanelBesideTheBox) {
    ASSERT_TRUE(workspace.sideMenu->columnShown());
    QTest::mousePress(view.imgView, Qt::LeftButton, Qt::NoModifier, {100, 100});
    QTest::mouseMove(view.imgView, {200, 160});
    QTest::mouseRelease(view.imgView, Qt::LeftButton, Qt::NoModifier, {200, 160});

    // The private ID is asked for; with no server the request fails into the session log.
    EXPECT_EQ(effects.events(), QStringList{"clear chat view"});
    EXPECT_EQ(testSession.session.Log.lines().filter(QStringLiteral("request %1 not sent").arg(rqPrivateId)).size(), 1);
    EXPECT_EQ(workspace.drawing.DrawList.size(), 2);
    EXPECT_TRUE(workspace.sideMenu->sliding()) << "the column slides away";
    EXPECT_TRUE(workspace.frmChat1->isVisible());
    EXPECT_EQ(workspace.frmChat1->geometry(), QRect(100, 164, TfrmChat::kChatViewWidth, 279));
    EXPECT_EQ(view.imgView->picture().pixel(100, 130), 0xFF00008B);
}

struct PlacementCase {
    TRectF box;
    QPoint expected;
};

class PlacementTest : public OverlayWorkspaceTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, PanelStaysOnThePicture) {
    workspace.drawing.CurrentDrawInfo->FMyRect = GetParam().box;
    workspace.showChatFrame();
    EXPECT_EQ(workspace.frmChat1->pos(), GetParam().expected);
    EXPECT_TRUE(workspace.frmChat1->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Boxes, PlacementTest,
                         ::testing::Values(PlacementCase{{100, 100, 200, 160}, {100, 164}},
                                           // near the right edge: flush with the box's right edge
                                           PlacementCase{{600, 100, 700, 160}, {700 - 321, 164}},
                                           // near the bottom: above the box, 4 pixels off
                                           PlacementCase{{100, 400, 200, 500}, {100, 400 - 279 - 4}}));

// The client's window is 15 pixels narrower and 35 shorter than the picture it shows: the panel
// is placed by the same rules within what the window shows, and stays wholly inside it.
class VisibleAreaTest : public OverlayWorkspaceTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(VisibleAreaTest, PanelStaysInsideTheWindow) {
    window.resize(800 - 15, 600 - 35);
    workspace.drawing.CurrentDrawInfo->FMyRect = GetParam().box;
    workspace.showChatFrame();
    EXPECT_EQ(workspace.frmChat1->pos(), GetParam().expected);
    EXPECT_TRUE(window.rect().contains(workspace.frmChat1->geometry()))
        << workspace.frmChat1->geometry().bottom() << " " << workspace.frmChat1->geometry().right();
    const QRect edit(workspace.frmChat1->chatView()->mapTo(&window, QPoint(0, 0)), QSize(1, 1));
    EXPECT_TRUE(window.rect().contains(edit));
    if (GetParam().box.Right - GetParam().box.Left < 600) {
        const TRectF& b = GetParam().box;
        EXPECT_FALSE(QRectF(workspace.frmChat1->geometry())
                         .intersects(QRectF(QPointF(b.Left, b.Top), QPointF(b.Right, b.Bottom))))
            << "the panel leaves the box in sight";
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, VisibleAreaTest,
                         ::testing::Values(PlacementCase{{100, 100, 200, 160}, {100, 164}},
                                           // fits the picture but not the window: flush right
                                           PlacementCase{{470, 100, 560, 160}, {560 - 321, 164}},
                                           PlacementCase{{600, 400, 700, 500}, {700 - 321, 400 - 279 - 4}},
                                           // room neither below nor above: beside the box
                                           PlacementCase{{100, 250, 200, 300}, {204, 250}},
                                           PlacementCase{{700, 100, 790, 160}, {700 - 4 - 321, 100}},
                                           // no room anywhere: the designed place, inside the window
                                           PlacementCase{{50, 50, 700, 500}, {50, 0}}));

TEST_F(OverlayWorkspaceTest, AStoredConversationFillsThePanelWithoutShowingIt) {
    DrawingState scratch;
    TDrawInfo box(scratch, 1, 2, 30, 40);
    box.FFirstTime = false;
    box.AddMsg(QStringLiteral("u김철수>오전 10:00>질문"));
    box.AddMsg(QStringLiteral("a상담원>오전 10:01>답"));
    TQuestion answer;
    answer.FPrivateID = 12;
    answer.FContext = MakeChatContent(box);
    workspace.drawing.CurrentDrawInfo->FMyRect = {100, 100, 200, 160};
    workspace.showChatFrame(answer);
    EXPECT_FALSE(workspace.frmChat1->isVisible());
    EXPECT_EQ(workspace.frmChat1->pos(), QPoint(100, 164));
    EXPECT_EQ(workspace.frmChat1->chatView()->bubbleCount(), 2);
    EXPECT_EQ(workspace.drawing.CurrentDrawInfo->FMsgList.size(), 2);
}

TEST_F(OverlayWorkspaceTest, ChosenColourReachesTheFrameBars) {
    const auto& sets = workspace.style->sets();
    ASSERT_EQ(sets.size(), 3U);
    sets[1].color->choosePaletteColor(16);
    for (QWidget* bar : {view.SidebarTop, view.SidebarBottom, view.SidebarLeft, view.SidebarRight}) {
        EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(Qt::red)) << bar->objectName().toStdString();
        EXPECT_EQ(bar->grab().toImage().pixel(bar->width() / 2, bar->height() / 2), QColor(Qt::red).rgb());
    }
    EXPECT_EQ(workspace.editor->style().FColor, 0xFFFF0000U);
}

TEST_F(OverlayWorkspaceTest, StyleControlsSitInTheMyQuestionPanelAndTheHiddenPlaces) {
    EXPECT_EQ(workspace.style->sets()[0].edtRadius->parentWidget(), workspace.sideMenu->cltpnlMy);
    EXPECT_FALSE(workspace.tlbDrawing->isVisible());
    EXPECT_FALSE(debug.isVisible());
    for (const char* name : {"btnDrawRect", "btnDrawBadge", "btnShowBadge", "btnPrintDrawInfo", "btnStrToDrawinfo"}) {
        EXPECT_NE(debug.findChild<QPushButton*>(name), nullptr) << name;
    }
}

TEST_F(OverlayWorkspaceTest, DiscardedDragShowsTheBadgesOnThePicture) {
    auto* badge = new QWidget(view.imgView);
    badge->setObjectName("tmsfmxbdg1");
    badge->hide();
    QTest::mouseClick(view.imgView, Qt::LeftButton, Qt::NoModifier, {50, 50});
    EXPECT_TRUE(badge->isVisible());
    workspace.editor->btnNewClick();
    EXPECT_FALSE(badge->isVisible());
}

} // namespace
} // namespace pelmo::test
