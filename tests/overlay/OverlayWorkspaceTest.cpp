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

// One flat colour, so placement depends only on the capture's size, which is 800 by 600 unless a
// case asks for another.
QImage flatCapture(QSize size = {800, 600}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(200, 210, 220));
    return image;
}

// Members are built in declaration order with the workspace last, because it takes references to
// the window, view, drag, session, connection, panels and chat services above it; moving it up
// would hand it unbuilt objects.
class OverlayWorkspaceTest : public ::testing::Test {
protected:
    /// The work program shows `capture`; the panel and menus are built for `scalePercent`.
    explicit OverlayWorkspaceTest(const QImage& capture = flatCapture(), int scalePercent = 100)
        : testSession(capture), scale(testSession.session.ScreenScalePercent = scalePercent) {
        // The body runs after every member, the workspace included, is built; the window starts at
        // the capture's size and tests shrink it to model a client window smaller than the
        // picture.
        window.resize(capture.size());
        new QVBoxLayout(&settings);
        new QVBoxLayout(&debug);
        view.showPicture(testSession.session.ScreenCapture.Bitmap());
        workspace.addBaseEntry();
        window.show();
    }

    TestSession testSession;
    // Initialised from the assignment to the session's percent, so the fixture's copy and the
    // session hold the same value.
    int scale;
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
    // The filter counts lines containing the request's not-sent text; exactly one means a single
    // request for the whole drag.
    EXPECT_EQ(testSession.session.Log.lines().filter(QStringLiteral("request %1 not sent").arg(rqPrivateId)).size(), 1);
    EXPECT_EQ(workspace.drawing.DrawList.size(), 2);
    EXPECT_TRUE(workspace.sideMenu->sliding()) << "the column slides away";
    EXPECT_TRUE(workspace.frmChat1->isVisible());
    // Below the box: x at its left edge 100, y at its bottom 160 plus a 4-pixel gap, at the
    // panel's full height of 279.
    EXPECT_EQ(workspace.frmChat1->geometry(), QRect(100, 164, TfrmChat::kChatViewWidth, 279));
    // Point (100, 130) lies on the box's left edge halfway down, so the box must already be drawn
    // into the picture.
    EXPECT_EQ(view.imgView->picture().pixel(100, 130), 0xFF00008B);
}

// The box is Left, Top, Right, Bottom in picture pixels; expected is the panel's top-left.
struct PlacementCase {
    TRectF box;
    QPoint expected;
};

class PlacementTest : public OverlayWorkspaceTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, PanelStaysOnThePicture) {
    // The box is set straight on the current entry, skipping the mouse, so only placement is
    // exercised.
    workspace.drawing.CurrentDrawInfo->FMyRect = GetParam().box;
    workspace.showChatFrame();
    EXPECT_EQ(workspace.frmChat1->pos(), GetParam().expected);
    EXPECT_TRUE(workspace.frmChat1->isVisible());
}

// The panel is 321 wide and 279 tall. The second panel would run to 600 + 321 = 921, past 800, so
// it ends at the box's right 700; the third would reach 500 + 4 + 279 = 783, past 600, so it sits
// above at 117.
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
    // The picture stays 800 by 600; only the window shrinks, to 785 by 565.
    window.resize(800 - 15, 600 - 35);
    workspace.drawing.CurrentDrawInfo->FMyRect = GetParam().box;
    workspace.showChatFrame();
    EXPECT_EQ(workspace.frmChat1->pos(), GetParam().expected);
    EXPECT_TRUE(window.rect().contains(workspace.frmChat1->geometry()))
        << workspace.frmChat1->geometry().bottom() << " " << workspace.frmChat1->geometry().right();
    // A one-pixel rectangle at the conversation's top-left, mapped to window coordinates, so its
    // first point must be visible in the window.
    const QRect edit(workspace.frmChat1->chatView()->mapTo(&window, QPoint(0, 0)), QSize(1, 1));
    EXPECT_TRUE(window.rect().contains(edit));
    // Only the 650-wide box of the last case is exempt, since no placement inside the window can
    // avoid it.
    if (GetParam().box.Right - GetParam().box.Left < 600) {
        const TRectF& b = GetParam().box;
        EXPECT_FALSE(QRectF(workspace.frmChat1->geometry())
                         .intersects(QRectF(QPointF(b.Left, b.Top), QPointF(b.Right, b.Bottom))))
            << "the panel leaves the box in sight";
    }
}

// Traced for 785 by 565: 470 + 321 = 791 passes 785, so right edges meet at 560; for the box at
// 250..300, 304 + 279 = 583 passes 565 and 250 - 4 - 279 = -33 is above the top, so the panel goes
// right of it at 204; the box ending at 790 has no room on its right, so the panel goes left of it
// at 700 - 4 - 321.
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

// Formats a rectangle as width x height at x,y for failure messages.
std::string text(const QRect& r) {
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

struct SmallProgramCase {
    QSize program;
    int scale;
    QRect box;
    // Lets googletest print a case readably in test names and failure output.
    friend void PrintTo(const SmallProgramCase& c, std::ostream* out) {
        *out << c.program.width() << "x" << c.program.height() << " at " << c.scale << "%, box " << c.box.width() << "x"
             << c.box.height() << " at " << c.box.x() << "," << c.box.y();
    }
};

// A work program too small for the panel below or above a box: the panel goes beside the box or
// gives up conversation lines, so that the box it is about stays in sight and its bar stays whole.
class SmallProgramTest : public OverlayWorkspaceTest, public ::testing::WithParamInterface<SmallProgramCase> {
protected:
    // GetParam is usable in the constructor, so the base gets a capture of the program's size and
    // the case's scale.
    SmallProgramTest() : OverlayWorkspaceTest(flatCapture(GetParam().program), GetParam().scale) {
        // As the client lays its window over the work program.
        window.resize(GetParam().program - QSize(15, 35));
    }
};

TEST_P(SmallProgramTest, PanelLeavesItsBoxInSightWithItsBarWhole) {
    const QRect drawn = GetParam().box;
    // QRect's bottomRight is inclusive: for {10, 10, 120, 30} the drag runs from (10, 10) to (129,
    // 39).
    QTest::mousePress(view.imgView, Qt::LeftButton, Qt::NoModifier, drawn.topLeft());
    QTest::mouseMove(view.imgView, drawn.center());
    QTest::mouseRelease(view.imgView, Qt::LeftButton, Qt::NoModifier, drawn.bottomRight());
    ASSERT_EQ(workspace.drawing.DrawList.size(), 2);
    // The box is read back from the editor rather than taken from the case, so the overlap check
    // uses what was recorded.
    const TRectF& b = workspace.drawing.CurrentDrawInfo->FMyRect;
    const QRectF box(QPointF(b.Left, b.Top), QPointF(b.Right, b.Bottom));

    TfrmChat& panel = *workspace.frmChat1;
    ASSERT_TRUE(panel.isVisible());
    const QRect placed = panel.geometry();
    EXPECT_TRUE(window.rect().contains(placed)) << "panel " << text(placed) << " outside " << text(window.rect());
    EXPECT_FALSE(QRectF(placed).intersects(box)) << "panel " << text(placed) << " covers the box";

    const UiScale ui(scale);
    EXPECT_LE(placed.height(), ui(TfrmChat::kDesignHeight));
    auto* bar = panel.findChild<QWidget*>("rctngl1");
    ASSERT_NE(bar, nullptr);
    // The bar keeps its scaled height at the bottom, spanning the full width, whatever height the
    // panel was given.
    EXPECT_EQ(bar->geometry(),
              QRect(0, placed.height() - ui(TfrmChat::kBarHeight), placed.width(), ui(TfrmChat::kBarHeight)))
        << "the message bar lies whole at the panel's bottom";
    for (const QWidget* part :
         {static_cast<QWidget*>(panel.messageEdit()), static_cast<QWidget*>(panel.sendButton())}) {
        // Each control's rectangle, mapped into the panel, must lie inside it, so a shortened
        // panel never cuts either off.
        EXPECT_TRUE(panel.rect().contains(QRect(part->mapTo(&panel, QPoint(0, 0)), part->size())))
            << part->objectName().toStdString();
    }
    EXPECT_EQ(panel.chatView()->geometry(), QRect(0, 0, placed.width(), bar->y()))
        << "the conversation takes what the bar leaves";
    // Shortening stops at a least conversation height, so giving up lines never empties the
    // conversation.
    EXPECT_GE(panel.chatView()->height(), ui(OverlayWorkspace::kLeastConversationHeight));
}

// The boxes sit in the four corners and the middle of what the window shows.
INSTANTIATE_TEST_SUITE_P(
    Corners, SmallProgramTest,
    ::testing::Values(
        SmallProgramCase{{420, 330}, 100, {10, 10, 120, 30}}, SmallProgramCase{{420, 330}, 100, {275, 10, 120, 30}},
        SmallProgramCase{{420, 330}, 100, {10, 250, 120, 30}}, SmallProgramCase{{420, 330}, 100, {275, 250, 120, 30}},
        SmallProgramCase{{420, 330}, 100, {150, 130, 120, 30}}, SmallProgramCase{{420, 330}, 200, {10, 10, 120, 30}},
        SmallProgramCase{{420, 330}, 200, {275, 10, 120, 30}}, SmallProgramCase{{420, 330}, 200, {10, 250, 120, 30}},
        SmallProgramCase{{420, 330}, 200, {275, 250, 120, 30}}, SmallProgramCase{{420, 330}, 200, {150, 130, 120, 30}},
        // the sample work program's size at 200 %: the address field and the corners
        SmallProgramCase{{1000, 700}, 200, {120, 150, 500, 30}}, SmallProgramCase{{1000, 700}, 200, {20, 20, 300, 30}},
        SmallProgramCase{{1000, 700}, 200, {660, 20, 300, 30}}, SmallProgramCase{{1000, 700}, 200, {20, 600, 300, 30}},
        SmallProgramCase{{1000, 700}, 200, {660, 600, 300, 30}},
        SmallProgramCase{{1000, 700}, 200, {350, 320, 300, 30}}));

// In 405 by 295 the box's bottom 160 gives y 164; 150 + 321 overruns 405 and flush with the box's
// right 270 would give -51, so x is 0 and the height is cut to 295 - 164 = 131. At 800 by 600 the
// panel regains 279 and x 150.
TEST_F(OverlayWorkspaceTest, APanelShortenedForOneBoxHasItsFullHeightForTheNext) {
    window.resize(405, 295);
    workspace.drawing.CurrentDrawInfo->FMyRect = {150, 130, 270, 160};
    workspace.showChatFrame();
    ASSERT_EQ(workspace.frmChat1->geometry(), QRect(0, 164, TfrmChat::kChatViewWidth, 295 - 164));
    window.resize(800, 600);
    workspace.showChatFrame();
    EXPECT_EQ(workspace.frmChat1->geometry(), QRect(150, 164, TfrmChat::kChatViewWidth, 279));
    // The conversation grows back too, to the full height less the bar.
    EXPECT_EQ(workspace.frmChat1->chatView()->height(), 279 - TfrmChat::kBarHeight);
}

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
    // With a stored answer the panel is placed and filled from FContext but left hidden; its two
    // messages become two bubbles and are copied onto the current entry.
    workspace.showChatFrame(answer);
    EXPECT_FALSE(workspace.frmChat1->isVisible());
    EXPECT_EQ(workspace.frmChat1->pos(), QPoint(100, 164));
    EXPECT_EQ(workspace.frmChat1->chatView()->bubbleCount(), 2);
    EXPECT_EQ(workspace.drawing.CurrentDrawInfo->FMsgList.size(), 2);
}

TEST_F(OverlayWorkspaceTest, ChosenColourReachesTheFrameBars) {
    const auto& sets = workspace.style->sets();
    ASSERT_EQ(sets.size(), 3U);
    // The second of the three sets picks palette entry 16, which is expected to turn the four
    // frame bars and the editor's colour red.
    sets[1].color->choosePaletteColor(16);
    for (QWidget* bar : {view.SidebarTop, view.SidebarBottom, view.SidebarLeft, view.SidebarRight}) {
        EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(Qt::red)) << bar->objectName().toStdString();
        // Grabbing renders the bar, so its middle pixel proves it is painted red, not only given a
        // red palette.
        EXPECT_EQ(bar->grab().toImage().pixel(bar->width() / 2, bar->height() / 2), QColor(Qt::red).rgb());
    }
    EXPECT_EQ(workspace.editor->style().FColor, 0xFFFF0000U);
}

TEST_F(OverlayWorkspaceTest, StyleControlsSitInTheMyQuestionPanelAndTheHiddenPlaces) {
    // The first set's radius field is placed in the my-question panel; the toolbar and debug box
    // stay hidden, while the debug buttons still exist inside the box and are found by object
    // name.
    EXPECT_EQ(workspace.style->sets()[0].edtRadius->parentWidget(), workspace.sideMenu->cltpnlMy);
    EXPECT_FALSE(workspace.tlbDrawing->isVisible());
    EXPECT_FALSE(debug.isVisible());
    for (const char* name : {"btnDrawRect", "btnDrawBadge", "btnShowBadge", "btnPrintDrawInfo", "btnStrToDrawinfo"}) {
        EXPECT_NE(debug.findChild<QPushButton*>(name), nullptr) << name;
    }
}

TEST_F(OverlayWorkspaceTest, DiscardedDragShowsTheBadgesOnThePicture) {
    // A hidden child of the picture with this object name stands for a badge.
    auto* badge = new QWidget(view.imgView);
    badge->setObjectName("tmsfmxbdg1");
    badge->hide();
    // A click without movement draws no box; that discarded drag shows the badges, and btnNewClick
    // hides them again.
    QTest::mouseClick(view.imgView, Qt::LeftButton, Qt::NoModifier, {50, 50});
    EXPECT_TRUE(badge->isVisible());
    workspace.editor->btnNewClick();
    EXPECT_FALSE(badge->isVisible());
}

} // namespace
} // namespace pelmo::test
