// The question-box editor on real widgets (offscreen): gestures, records, outlines, undo.
#include "ChatPanelStandIn.h"
#include "OverlayTestSupport.h"
#include "chat/ChatView.h"
#include "common/PictureFile.h"
#include "common/Rounding.h"
#include "knowledge/TemplateMatcher.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

constexpr QRgb kDarkBlue = 0xFF00008B;

class OverlayEditorTest : public ::testing::Test {
protected:
    // Window and view get the capture's size, so event points map one to one onto capture pixels.
    // The panel starts hidden, so later visibility checks see only what the editor did. The log is
    // cleared after the base entry is made, so each test reads only its own lines.
    OverlayEditorTest() {
        window.resize(host.capture.size());
        view.resize(host.capture.size());
        chat.hide();
        window.show();
        // As the capture sequence leaves it: the capture saved and shown, the base entry made.
        editor.resetToCapture();
        editor.CreateDrawInfo();
        log.lines.clear();
    }

    // Presses, moves through the midpoint and then to the end, and releases, so the editor sees at
    // least one move while drawing, as from a real drag.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&view, (from + to) / 2);
        QTest::mouseMove(&view, to);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
    }

    // Reads the picture the host currently displays, outlines and rubber band included.
    QRgb shownAt(int x, int y) const { return host.shown.pixel(x, y); }
    // Decodes the editor's stored picture stream, which keeps outlines but never the rubber band.
    QImage saved() const { return decodePictureFile(editor.FBitmapStream()); }

    // Members are built in declaration order, so view, state, panel and host exist before the
    // editor that takes references to them; the label is owned by window through its Qt parent.
    QWidget window;
    QLabel& view = *new QLabel(&window);
    DrawingState state;
    test::ChatPanelStandIn chatParts{state, &window};
    TfrmChat& chat = chatParts.panel;
    RecordingHost host{view, chat};
    LinesLog log;
    OverlayEditor editor{view, chat, state, log, host};
};

// accepted says whether a drag from from to to should keep a box, which needs both the width and
// the height of the spanned rectangle to reach 15.
struct DragCase {
    QPoint from;
    QPoint to;
    bool accepted;
};

class DragRuleTest : public OverlayEditorTest, public ::testing::WithParamInterface<DragCase> {};

// An accepted drag adds one record, asks the host once for a private id and shows the panel with
// one chat frame. A rejected drag leaves only the base entry. Either way drawing has ended after
// release.
TEST_P(DragRuleTest, BoxIsKeptOnlyWhenBothSidesReachFifteen) {
    const DragCase c = GetParam();
    drag(c.from, c.to);
    EXPECT_EQ(state.DrawList.size(), c.accepted ? 2 : 1);
    EXPECT_EQ(host.privateIdRequests, c.accepted ? 1 : 0);
    EXPECT_EQ(host.chatFrames, c.accepted ? 1 : 0);
    EXPECT_EQ(chat.isVisible(), c.accepted);
    EXPECT_FALSE(editor.isDrawing());
}

// Each side is probed alone: 14 on either side is rejected even with 200 on the other, 15 by 15 is
// kept in both drag directions, and a click spans 0 by 0.
INSTANTIATE_TEST_SUITE_P(Sizes, DragRuleTest,
                         ::testing::Values(DragCase{{50, 50}, {64, 250}, false},  // 14 × 200
                                           DragCase{{50, 50}, {250, 64}, false},  // 200 × 14
                                           DragCase{{50, 50}, {65, 65}, true},    // 15 × 15
                                           DragCase{{80, 80}, {65, 65}, true},    // 15 × 15 backwards
                                           DragCase{{50, 50}, {50, 50}, false})); // a plain click

// Float coordinates show the rule compares the unrounded size: 24.9 − 10 = 14.9 is dropped despite
// a height of 190, while 25 − 10 = 15 exactly is kept.
TEST_F(OverlayEditorTest, FractionalSideJustBelowFifteenIsDiscarded) {
    editor.imgViewMouseDown(Qt::LeftButton, 10.0F, 10.0F);
    editor.imgViewMouseUp(24.9F, 200.0F);
    EXPECT_EQ(state.DrawList.size(), 1);
    editor.imgViewMouseDown(Qt::LeftButton, 10.0F, 10.0F);
    editor.imgViewMouseUp(25.0F, 25.0F);
    EXPECT_EQ(state.DrawList.size(), 2);
}

// With the menu open, radius 0 and one old message in the chat view, a 120 by 80 drag must give a
// record with the default style, the cut fragment and the bare pre-picture, plus its side effects
// on the host.
TEST_F(OverlayEditorTest, AcceptedBoxBecomesTheCurrentRecordAndIsOutlined) {
    host.menuOpen = true;
    editor.style().FRadius = 0;
    chat.addLeftMsg(QStringLiteral("a상담원>오전 10:00>지난 질문의 답"));
    drag({100, 60}, {220, 140});

    ASSERT_EQ(state.DrawList.size(), 2);
    const TDrawInfo& box = *state.DrawList[1];
    EXPECT_EQ(state.CurrentDrawInfo, &box);
    EXPECT_EQ(box.FMyRect, (TRectF{100, 60, 220, 140}));
    EXPECT_EQ(box.FColor, kDarkBlue);
    EXPECT_EQ(box.FThickness, 2.0F);
    EXPECT_EQ(box.FKind, TBrushKind::Solid);
    EXPECT_TRUE(box.FFirstTime);
    // The fragment is the capture's pixels inside the box; the pre-picture is the bare capture.
    EXPECT_EQ(box.FBitmap, host.capture.copy(100, 60, 120, 80));
    EXPECT_EQ(decodePictureFile(box.FPreBitmap), host.capture);

    // The outline lies on the rectangle's edges: the top-left corner, the middle of the right edge
    // and the middle of the bottom edge are blue, while the centre keeps its captured pixel.
    EXPECT_EQ(shownAt(100, 60), kDarkBlue);
    EXPECT_EQ(shownAt(220, 100), kDarkBlue);
    EXPECT_EQ(shownAt(160, 140), kDarkBlue);
    EXPECT_EQ(shownAt(160, 100), host.capture.pixel(160, 100)) << "inside stays as captured";
    // The saved stream is PNG and matches what is shown once the shown picture is converted to
    // RGB32.
    EXPECT_TRUE(editor.FBitmapStream().startsWith("\x89PNG"));
    EXPECT_EQ(saved(), host.shown.convertToFormat(QImage::Format_RGB32));

    // Log lines count the entries after the base entry: with 2 entries in the list the line
    // reports 1.
    EXPECT_EQ(log.lines, QStringList{"Added one item and left the 1 items."});
    EXPECT_EQ(chat.chatView()->bubbleCount(), 0) << "the chat view is cleared";
    EXPECT_EQ(host.privateIdRequests, 1);
    EXPECT_EQ(host.menuCloses, 1);
    EXPECT_FALSE(host.badgesVisible) << "a new question hides the badges";
}

// Dragging up and left, the rubber band keeps the press point as its first corner, so its width is
// 180 − 300 = −120. On release the record is normalised to 180, 170, 300, 250, and the fragment is
// cut from that 120 by 80 area.
TEST_F(OverlayEditorTest, BackwardDragGivesNormalisedRecordFromUnnormalisedRubberBand) {
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, {300, 250});
    QTest::mouseMove(&view, {180, 170});
    EXPECT_EQ(editor.lastRubberBand(), QRectF(QPointF(300, 250), QPointF(180, 170)));
    EXPECT_LT(editor.lastRubberBand().width(), 0);
    // (180, 200) lies on the band's left edge x = 180, between y 170 and 250.
    EXPECT_EQ(shownAt(180, 200), kDarkBlue) << "the rubber band is drawn";
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, {180, 170});

    ASSERT_EQ(state.DrawList.size(), 2);
    EXPECT_EQ(state.DrawList[1]->FMyRect, (TRectF{180, 170, 300, 250}));
    EXPECT_EQ(state.DrawList[1]->FBitmap, host.capture.copy(180, 170, 120, 80));
}

// The first band's right edge at x = 200 no longer shows after the second move, so each move
// repaints from the saved picture rather than over the shown one. (100, 50) lies on the second
// band's right edge.
TEST_F(OverlayEditorTest, RubberBandIsRedrawnFromTheSavedPictureOnEveryMove) {
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, {20, 20});
    QTest::mouseMove(&view, {200, 200});
    QTest::mouseMove(&view, {100, 100});
    EXPECT_EQ(shownAt(200, 150), host.capture.pixel(200, 150)) << "the earlier band is gone";
    EXPECT_EQ(shownAt(100, 50), kDarkBlue);
    EXPECT_EQ(saved(), host.capture) << "the band itself is never saved";
}

// A click without movement after a kept box hides the panel and takes the outline off both
// pictures, yet the box stays in the list. The current rectangle becomes empty and the badges show
// again.
TEST_F(OverlayEditorTest, PlainClickHidesPanelClearsOutlinesKeepsBoxesAndShowsBadges) {
    drag({40, 40}, {140, 120});
    ASSERT_TRUE(chat.isVisible());
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, {300, 200});

    EXPECT_FALSE(chat.isVisible());
    EXPECT_EQ(host.shown.convertToFormat(QImage::Format_RGB32), host.capture);
    EXPECT_EQ(saved(), host.capture);
    EXPECT_EQ(state.DrawList.size(), 2);
    EXPECT_TRUE(host.badgesVisible);
    EXPECT_EQ(state.CurrentDrawInfo->FMyRect, TRectF{});
}

// manager selects the host's mode; width is the panel width that mode should produce.
struct HoverCase {
    bool manager;
    int width;
};

class HoverTest : public OverlayEditorTest, public ::testing::WithParamInterface<HoverCase> {};

// After a kept box the panel is hidden by hand and the apply button shown, so reopening must redo
// the layout. (150, 150) is outside the 40..140 by 40..120 box, while its corner (140, 120) counts
// as inside. Reopening adds one chat frame, sets width and manager-only controls by mode, swaps
// apply for send and closes the menu. Further moves do nothing while the panel is shown.
TEST_P(HoverTest, PointerOnCurrentBoxReopensThePanelLaidOutForTheMode) {
    host.manager = GetParam().manager;
    drag({40, 40}, {140, 120});
    chat.hide();
    chat.applyButton()->show();
    host.menuOpen = true;
    const int framesBefore = host.chatFrames;

    QTest::mouseMove(&view, {150, 150}); // outside
    EXPECT_FALSE(chat.isVisible());
    QTest::mouseMove(&view, {140, 120}); // on the corner: edges count

    EXPECT_TRUE(chat.isVisible());
    EXPECT_EQ(host.chatFrames, framesBefore + 1);
    EXPECT_EQ(chat.width(), GetParam().width);
    EXPECT_EQ(chat.managerArea()->isVisibleTo(&chat), GetParam().manager);
    EXPECT_EQ(chat.deleteItem()->isEnabled(), GetParam().manager);
    EXPECT_EQ(chat.knowledgeItem()->isEnabled(), GetParam().manager);
    EXPECT_FALSE(chat.applyButton()->isVisibleTo(&chat));
    EXPECT_TRUE(chat.sendButton()->isVisibleTo(&chat));
    EXPECT_FALSE(host.menuOpen);

    QTest::mouseMove(&view, {60, 60}); // panel already shown: nothing more
    EXPECT_EQ(host.chatFrames, framesBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, HoverTest,
                         ::testing::Values(HoverCase{false, TfrmChat::kChatViewWidth},
                                           HoverCase{true, TfrmChat::kDesignWidth}));

// A rejected drag empties the current record's rectangle, so no point matches any more, not even
// the old box's corner, and the panel stays hidden.
TEST_F(OverlayEditorTest, HoverAfterDiscardedDragDoesNothing) {
    drag({40, 40}, {140, 120});
    drag({10, 10}, {12, 12}); // discarded: the current box is emptied
    ASSERT_FALSE(chat.isVisible());
    const int frames = host.chatFrames;
    for (const QPoint p : {QPoint(0, 0), QPoint(60, 60), QPoint(140, 120)}) {
        QTest::mouseMove(&view, p);
    }
    EXPECT_FALSE(chat.isVisible());
    EXPECT_EQ(host.chatFrames, frames);
}

TEST_F(OverlayEditorTest, APressRightAfterAClickStillStartsABox) {
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, {20, 20});
    // Qt makes the second press of a quick pair a double click.
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(22, 21), view.mapToGlobal(QPointF(22, 21)), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &second);
    QTest::mouseMove(&view, {120, 90});
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, {120, 90});
    ASSERT_EQ(state.DrawList.size(), 2);
    EXPECT_EQ(state.CurrentDrawInfo->FMyRect, (TRectF{22, 21, 120, 90}));
}

// A right press asks the host to move the window once and shows the move cursor. Release restores
// the cross cursor and adds no record.
TEST_F(OverlayEditorTest, RightPressDragsTheWindowAndDrawsNothing) {
    QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, {50, 50});
    EXPECT_EQ(host.drags, 1);
    EXPECT_EQ(view.cursor().shape(), Qt::SizeAllCursor);
    QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, {200, 200});
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(state.DrawList.size(), 1);
}

// With only the base entry the action is disabled, and the log stays empty after both attempts.
TEST_F(OverlayEditorTest, UndoIsUnavailableWithTheBaseEntryOnly) {
    EXPECT_FALSE(editor.actUndo()->isEnabled());
    editor.actUndo()->trigger(); // also from code it cannot remove the base entry
    editor.actUndoExecute();
    EXPECT_EQ(state.DrawList.size(), 1);
    EXPECT_TRUE(log.lines.isEmpty());
}

// Undo of the only box restores its pre-picture, which is the bare capture, hides the panel and
// disables undo again.
TEST_F(OverlayEditorTest, UndoOfTheOnlyBoxRestoresThePictureBeforeIt) {
    drag({40, 40}, {140, 120});
    ASSERT_TRUE(editor.actUndo()->isEnabled());
    editor.actUndo()->trigger();

    EXPECT_EQ(state.DrawList.size(), 1);
    EXPECT_EQ(host.shown.convertToFormat(QImage::Format_RGB32), host.capture);
    EXPECT_EQ(saved(), host.capture);
    EXPECT_FALSE(chat.isVisible());
    EXPECT_EQ(log.lines.last(), "Delete one item and left the 0 items.");
    EXPECT_FALSE(editor.actUndo()->isEnabled());
    // The current pointer falls back to the base entry.
    EXPECT_EQ(state.CurrentDrawInfo, state.DrawList[0]) << "no pointer to the released record";
}

TEST_F(OverlayEditorTest, UndoOfTheSecondBoxKeepsTheFirstOutlined) {
    // Boxes added without a new question, as the knowledge display adds them.
    editor.CreateDrawInfo(140, 120, 40, 40);
    editor.CreateDrawInfo(300, 250, 200, 180);
    ASSERT_EQ(state.DrawList.size(), 3);
    ASSERT_EQ(shownAt(250, 180), kDarkBlue);
    // Undo removes only the last outline: (250, 180) on the second box's top edge returns to the
    // capture, while (40, 80) on the first box's left edge stays blue.
    editor.actUndoExecute();

    EXPECT_EQ(state.DrawList.size(), 2);
    EXPECT_EQ(shownAt(40, 80), kDarkBlue);
    EXPECT_EQ(shownAt(250, 180), host.capture.pixel(250, 180));
    EXPECT_EQ(saved(), host.shown.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(log.lines.last(), "Delete one item and left the 1 items.");
}

// The limit works as the smallest list size undo keeps. With limit 2 and two entries nothing may
// go, so the action is disabled and execute leaves 2 entries.
TEST_F(OverlayEditorTest, UndoFloorFollowsTheLimit) {
    editor.CreateDrawInfo(140, 120, 40, 40);
    EXPECT_TRUE(editor.actUndo()->isEnabled());
    editor.setUndoLimit(2);
    EXPECT_FALSE(editor.actUndo()->isEnabled());
    editor.actUndoExecute();
    EXPECT_EQ(state.DrawList.size(), 2);
}

TEST_F(OverlayEditorTest, ABoxDrawnAfterAKnownQuestionCanBeUndone) {
    // A known question's box, kept from undo as the knowledge display keeps it.
    editor.CreateDrawInfo(140, 120, 40, 40);
    editor.setUndoLimit(2);
    // The new question cuts the list back to the base before its box is added, and the limit set
    // for the known box no longer holds: undo goes down to 1 entry.
    drag({200, 150}, {300, 220}); // a new question: the known box goes
    ASSERT_EQ(state.DrawList.size(), 2);
    EXPECT_TRUE(editor.actUndo()->isEnabled());
    editor.actUndoExecute();
    EXPECT_EQ(state.DrawList.size(), 1);
    EXPECT_EQ(log.lines.last(), "Delete one item and left the 0 items.");
}

TEST_F(OverlayEditorTest, NewQuestionCutsTheListToTheBaseEntryAndShowsTheCapture) {
    editor.CreateDrawInfo(140, 120, 40, 40);
    editor.CreateDrawInfo(300, 250, 200, 180);
    chat.show();
    host.badgesVisible = true;
    // Resets to the base entry: list back to 1, empty current rectangle, panel and badges hidden,
    // both pictures equal to the capture, and undo disabled.
    editor.btnNewClick();

    EXPECT_EQ(state.DrawList.size(), 1);
    EXPECT_EQ(state.CurrentDrawInfo->FMyRect, TRectF{});
    EXPECT_FALSE(chat.isVisible());
    EXPECT_FALSE(host.badgesVisible);
    EXPECT_EQ(saved(), host.capture);
    EXPECT_EQ(host.shown.convertToFormat(QImage::Format_RGB32), host.capture);
    EXPECT_FALSE(editor.actUndo()->isEnabled());
}

TEST_F(OverlayEditorTest, BaseEntryCarriesSavedPictureAndStyleWithoutBecomingCurrent) {
    const TDrawInfo* before = state.CurrentDrawInfo;
    editor.style().FRadius = 7;
    // Called without coordinates, it adds an entry with an empty rectangle that takes the current
    // style and the saved picture, and leaves the current record as it was.
    TDrawInfo* base = editor.CreateDrawInfo();
    EXPECT_EQ(state.CurrentDrawInfo, before);
    EXPECT_EQ(base->FMyRect, TRectF{});
    EXPECT_EQ(base->FRadius, 7.0F);
    EXPECT_EQ(decodePictureFile(base->FPreBitmap), host.capture);
    EXPECT_EQ(log.lines, QStringList{"Added one item and left the 1 items."});
}

/// A screen-like capture: flat areas, edges and text, so that a fragment has one best place.
QImage formCapture() {
    // Seed 11 makes every run draw the same 90 filled boxes of random size and colour, each with a
    // numbered label. OR with 0xFF000000 makes each colour opaque.
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QRandomGenerator random(11);
    for (int i = 0; i < 90; ++i) {
        const QRect box(random.bounded(620), random.bounded(460), 8 + random.bounded(70), 6 + random.bounded(40));
        painter.fillRect(box, QColor::fromRgb(random.generate() | 0xFF000000u));
        painter.setPen(Qt::black);
        painter.drawText(box.topLeft() + QPoint(2, 12), QStringLiteral("항목 %1").arg(i));
    }
    return image;
}

// scale is the display scale in percent and box the drawn rectangle. PrintTo gives gtest a
// readable parameter description in failure output.
struct FragmentCase {
    int scale;
    QRect box;
    friend void PrintTo(const FragmentCase& c, std::ostream* out) {
        *out << c.scale << "% box " << c.box.width() << "x" << c.box.height() << " at " << c.box.x() << ","
             << c.box.y();
    }
};

class FragmentScaleTest : public OverlayEditorTest, public ::testing::WithParamInterface<FragmentCase> {};

// The fragment goes to the server and to every peer, which look for it with FindTemplate: it is
// the box's own pixels at their size on a 100 % picture, wherever the box was drawn.
TEST_P(FragmentScaleTest, AFragmentIsFoundAgainWhereItsBoxWasDrawn) {
    // The fragment size is the box size at 100 %: at 125 % a 100 by 60 box gives 80 by 48. At 150
    // % it gives 66.67, which rounds half to even to 67, by 40.
    const auto [scale, box] = GetParam();
    host.capture = formCapture();
    host.scale = scale;
    // Called again so the base entry and the shown picture use the new capture and scale.
    editor.resetToCapture();
    drag(box.topLeft(), box.topLeft() + QPoint(box.width(), box.height()));
    ASSERT_EQ(state.DrawList.size(), 2);
    const QImage fragment = state.CurrentDrawInfo->FBitmap;
    EXPECT_EQ(fragment.size(),
              QSize(roundHalfEven(box.width() * 100.0 / scale), roundHalfEven(box.height() * 100.0 / scale)));
    // Only at 100 % is the fragment a plain copy of the box.
    if (scale == 100) {
        EXPECT_EQ(fragment, host.capture.copy(box));
    }
    MatchRect found;
    ASSERT_TRUE(FindTemplate(host.capture, fragment, found, scale, kMatchThreshold));
    // Scaled fragments may land one pixel off after rounding. Right and Bottom are inclusive
    // edges, hence the − 1.
    const int slack = scale == 100 ? 0 : 1;
    EXPECT_NEAR(found.Left, box.left(), slack);
    EXPECT_NEAR(found.Top, box.top(), slack);
    EXPECT_NEAR(found.Right, box.left() + box.width() - 1, slack);
    EXPECT_NEAR(found.Bottom, box.top() + box.height() - 1, slack);
}

// Two box sizes at one shared position and one further in, repeated at 100, 125 and 150 %, plus a
// shifted 100 by 60 box at 125 %.
INSTANTIATE_TEST_SUITE_P(Scales, FragmentScaleTest,
                         ::testing::Values(FragmentCase{100, {37, 41, 100, 60}},
                                           FragmentCase{100, {300, 200, 300, 150}},
                                           FragmentCase{125, {37, 41, 100, 60}},
                                           FragmentCase{125, {300, 200, 300, 150}},
                                           FragmentCase{125, {211, 97, 100, 60}}, FragmentCase{150, {37, 41, 100, 60}},
                                           FragmentCase{150, {300, 200, 300, 150}}));

TEST_F(OverlayEditorTest, CtrlZUndoesTheLastBox) {
    // The window must be active for the shortcut to reach the action.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    drag({40, 40}, {140, 120});
    // The second drag is a new question that cuts the first box away, so two drags leave 2
    // entries. Ctrl+Z removes the second box, and the next stops at the base.
    drag({200, 150}, {300, 220});
    ASSERT_EQ(state.DrawList.size(), 2);
    EXPECT_EQ(editor.actUndo()->shortcut(), QKeySequence(QKeySequence::Undo));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state.DrawList.size(), 1);
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier); // the base entry stays
    EXPECT_EQ(state.DrawList.size(), 1);
}

// After a line is sent about the box, undo is disabled and stays so once the panel closes. Neither
// the key nor the direct call removes the box.
TEST_F(OverlayEditorTest, CtrlZKeepsABoxWhoseQuestionWentOut) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    drag({40, 40}, {140, 120});
    EXPECT_TRUE(editor.actUndo()->isEnabled()) << "nothing written yet: the box may go";
    chat.messageEdit()->setFocus();
    chat.messageEdit()->insert(QStringLiteral("주소가 저장되지 않습니다")); // as the input method commits it
    QTest::keyClick(chat.messageEdit(), Qt::Key_Return);
    ASSERT_EQ(state.CurrentDrawInfo->FMsgList.size(), 1) << "the line was sent";
    EXPECT_FALSE(editor.actUndo()->isEnabled());

    // A click on the picture closes the panel; the keys reach the window, not the field.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, {300, 250});
    ASSERT_FALSE(chat.messageEdit()->isVisible());
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    editor.actUndoExecute(); // also from code
    ASSERT_EQ(state.DrawList.size(), 2);
    EXPECT_EQ(state.CurrentDrawInfo, state.DrawList[1]);
    EXPECT_EQ(state.CurrentDrawInfo->FMsgList.size(), 1);

    // The next box, with nothing written about it yet, is taken back as before.
    drag({200, 150}, {300, 220});
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(state.DrawList.size(), 1);
}

// Lookup walks the list from its end, so a point inside two boxes gives the later one. Edges
// count, and the base entry's empty rectangle never matches, even at (0, 0). At (201, 150), x is
// past both right edges, 140 and 200.
TEST_F(OverlayEditorTest, PointLookupScansFromTheLastBoxAndNeverHitsTheBase) {
    TDrawInfo* first = editor.CreateDrawInfo(140, 120, 40, 40);
    TDrawInfo* second = editor.CreateDrawInfo(200, 200, 100, 100);
    EXPECT_EQ(editor.mousePosInDrawList(120, 110), second); // in both
    EXPECT_EQ(editor.mousePosInDrawList(40, 40), first);    // corner of the first
    EXPECT_EQ(editor.mousePosInDrawList(200, 200), second);
    EXPECT_EQ(editor.mousePosInDrawList(0, 0), nullptr); // the base entry's empty rectangle
    EXPECT_EQ(editor.mousePosInDrawList(201, 150), nullptr);
}

// The preview is the 100 by 80 area of the current box cut from the capture. The panel's preview
// picture and frame are sized to it, with the frame at the origin.
TEST_F(OverlayEditorTest, PreviewIsTheCaptureInsideTheCurrentBox) {
    drag({40, 40}, {140, 120});
    const QImage preview = editor.copySelectRangeImg();
    EXPECT_EQ(preview.size(), QSize(100, 80));
    EXPECT_EQ(chat.previewPicture()->size(), QSize(100, 80));
    EXPECT_EQ(chat.previewFrame()->geometry(), QRect(0, 0, 100, 80));
    EXPECT_EQ(preview.convertToFormat(QImage::Format_RGB32), host.capture.copy(40, 40, 100, 80));
}

// With radius 20 the preview's corner pixels are transparent. Preview (50, 40) is capture (90,
// 80), because the box starts at (40, 40).
TEST_F(OverlayEditorTest, RoundedPreviewLeavesTheCornersOut) {
    editor.style().FRadius = 20;
    drag({40, 40}, {140, 120});
    const QImage preview = editor.copySelectRangeImg();
    EXPECT_EQ(qAlpha(preview.pixel(0, 0)), 0);
    EXPECT_EQ(preview.pixel(50, 40), QColor(host.capture.pixel(90, 80)).rgba());
}

} // namespace
} // namespace pelmo::test
