// The side menu column, its slide and the two panels, on real widgets (offscreen).
#include "overlay/SideMenu.h"

#include "overlay/FocusRing.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

// The window is 1000 by 700, and the panels are placed for a picture 15 pixels wider, as when the
// client lays its window over a larger capture.
class SideMenuTest : public ::testing::Test {
protected:
    SideMenuTest() {
        window.resize(1000, 700);
        menu.placePanels(1015);
        window.show();
    }

    // Texts of the popup's item labels in order, without its title.
    QStringList popupTexts() const {
        QStringList texts;
        for (const QLabel* item : menu.lblPopupItems) {
            texts.append(item->text());
        }
        return texts;
    }

    /// Runs slide steps until the timer stops; returns how many ran.
    int runSlide() {
        // Calls the step slot by hand instead of waiting for the timer; the cap of 100 ends the
        // loop if the timer never stops.
        int steps = 0;
        while (menu.tmrtlbAnmation.isActive() && steps < 100) {
            menu.tmrtlbAnmationTimer();
            ++steps;
        }
        return steps;
    }

    QWidget window;
    int drags = 0;
    int closes = 0;
    QWidget* lastPressed = nullptr;
    // The drag callback counts presses and remembers the widget pressed, and the close callback
    // counts closes; the drag and close tests read these fixture fields.
    SideMenu menu{window,
                  window,
                  {[this](QWidget* pressed, QPoint) {
                       ++drags;
                       lastPressed = pressed;
                   },
                   [this] { ++closes; }}};
};

TEST_F(SideMenuTest, ColumnLayout) {
    struct Expect {
        const QWidget* widget;
        QRect geometry;
    };
    // The column is 61 wide at 1000 - 61 = 939 over the full 700, and below the 23-pixel strip the
    // body is 677 tall. The menu buttons stack without gaps, each starting where the previous one
    // ends: 30, 99, 165, 222, 281, 341, 402. The logo sits 30 + 50 above the body's bottom.
    const Expect expected[] = {
        {menu.rctnglMenu, {939, 0, 61, 700}},
        {menu.rndrctTop, {0, 0, 61, 23}},
        {menu.crclClose, {33, 0, 20, 23}},
        {menu.crclMenu, {8, 0, 20, 23}},
        {menu.rndrctRight, {0, 23, 61, 677}},
        {menu.imgTopMenu, {0, 0, 61, 475}},
        {menu.imgLogo, {0, 677 - 30 - 50, 61, 50}},
        {menu.btn5, {0, 0, 61, 30}},
        {menu.menuMy, {0, 30, 61, 69}},
        {menu.menuKMS, {0, 99, 61, 66}},
        {menu.btn6, {0, 165, 61, 57}},
        {menu.menuFAQ, {0, 222, 61, 59}},
        {menu.menuMyQ, {0, 281, 61, 60}},
        {menu.menuNotice, {0, 341, 61, 61}},
        {menu.menuHelp, {0, 402, 61, 55}},
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(e.widget->geometry(), e.geometry) << e.widget->objectName().toStdString();
    }
    EXPECT_FALSE(menu.btn5->isEnabled());
    EXPECT_FALSE(menu.btn6->isEnabled());

    window.resize(800, 500); // the column keeps to the right edge over the full height
    EXPECT_EQ(menu.rctnglMenu->geometry(), QRect(739, 0, 61, 500));
    // Shrinking to 500 leaves a body of 477, and the logo keeps its 80 pixels from the bottom.
    EXPECT_EQ(menu.imgLogo->y(), 477 - 80);
}

TEST_F(SideMenuTest, PanelsAtStart) {
    EXPECT_TRUE(menu.cltpnlMy->isVisible());
    // The picture is 15 wider than the window: the panel ends where the column starts, not 60
    // from the picture's edge, which would cover the column's left 16 pixels.
    EXPECT_EQ(menu.cltpnlMy->geometry(), QRect(1000 - 61 - 253, 24, 253, 311));
    EXPECT_EQ(menu.pnlPopupMenu->size(), QSize(253, 311));
    EXPECT_EQ(menu.pnlPopupMenu->x(), menu.cltpnlMy->x());
    EXPECT_FALSE(menu.pnlPopupMenu->isVisible());
    EXPECT_TRUE(menu.FToolBarShow);
    QStringList texts;
    for (const QLabel* l : menu.cltpnlMy->findChildren<QLabel*>()) {
        texts.append(l->text());
    }
    // Captions are matched against every label of the panel, so their order and any other labels
    // do not matter.
    for (const char* t : {"내 질문", "작성자", "업무 프로그램", "질문 박스 옵션", "색상", "모서리", "대쉬", "굵기"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    }
    EXPECT_EQ(menu.lblPopupTitle->font().pointSize(), 18);
    for (std::size_t i = 0; i < 5; ++i) {
        // Five items at x 27, each 20 tall and 21 apart from y 81, leaving one pixel between rows.
        EXPECT_EQ(menu.lblPopupItems.at(i)->geometry(), QRect(27, 81 + 21 * static_cast<int>(i), 193, 20));
    }
}

/// `widget`'s rectangle in the window's coordinates.
QRect inWindow(const QWidget& widget, const QWidget& window) {
    // Maps only the top-left and keeps the widget's size, so rectangles of nested widgets compare
    // in one coordinate space.
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

// On a short work program every menu button stays inside the window, clear of the logo, and every
// popup lies inside the window left of the column.
TEST_F(SideMenuTest, OnShortWindowsEveryButtonAndPopupStaysInsideAndUncovered) {
    // Each size models a work program 15 wider than the window, with 405 by 295 the smallest; the
    // panels are placed again for every size.
    for (const QSize size : {QSize(405, 295), QSize(785, 565), QSize(1000, 700)}) {
        SCOPED_TRACE(size.height());
        window.resize(size);
        menu.placePanels(size.width() + 15);
        const QRect column = inWindow(*menu.rctnglMenu, window);
        for (QAbstractButton* button :
             {menu.menuMy, menu.menuKMS, menu.menuFAQ, menu.menuMyQ, menu.menuNotice, menu.menuHelp}) {
            const QRect r = inWindow(*button, window);
            EXPECT_TRUE(window.rect().contains(r)) << button->objectName().toStdString();
            // At least 20 pixels tall, so a short window never squeezes a button to nothing.
            EXPECT_GE(r.height(), 20) << button->objectName().toStdString();
            if (menu.imgLogo->isVisible()) {
                EXPECT_FALSE(r.intersects(inWindow(*menu.imgLogo, window))) << button->objectName().toStdString();
            }
        }
        // A second press on the same button closes its list, so each pass leaves no popup open for
        // the next button.
        for (QAbstractButton* button : {menu.menuKMS, menu.menuFAQ, menu.menuMyQ, menu.menuNotice, menu.menuHelp}) {
            button->click();
            ASSERT_TRUE(menu.pnlPopupMenu->isVisible());
            const QRect popup = inWindow(*menu.pnlPopupMenu, window);
            EXPECT_TRUE(window.rect().contains(popup)) << button->objectName().toStdString();
            EXPECT_LE(popup.right(), column.left() - 1);
            button->click();
        }
        // Opening a list hid the my-question panel, so the first press shows it again and the
        // second hides it.
        menu.menuMyClick();
        ASSERT_TRUE(menu.cltpnlMy->isVisible());
        EXPECT_TRUE(window.rect().contains(inWindow(*menu.cltpnlMy, window)));
        EXPECT_LE(inWindow(*menu.cltpnlMy, window).right(), column.left() - 1);
        menu.menuMyClick();
    }
    EXPECT_TRUE(menu.imgLogo->isVisible()) << "the logo comes back where there is room";
}

// On a small work program at 150 and 200 % the panels shrink to the room left of the column and
// above the window's bottom: every edge of their border shows, none covers the column.
TEST(SideMenuScaled, PanelsLargerThanTheFreeRoomShrinkToItWithTheirWholeBorder) {
    for (const int percent : {100, 150, 200}) {
        SCOPED_TRACE(percent);
        // Made on a larger window, which start-up then sizes to the picture.
        QWidget window;
        window.resize(1000, 700);
        // Empty callbacks suffice because nothing is pressed; the window shrinks before
        // placePanels, which must then fit the panels to it.
        SideMenu menu(window, window, {}, UiScale(percent));
        window.resize(405, 295);
        for (const auto field : {SideMenu::Field::Writer, SideMenu::Field::WorkProgram, SideMenu::Field::Color,
                                 SideMenu::Field::Corner, SideMenu::Field::Dash, SideMenu::Field::Thickness}) {
            // Every field gets a line edit, so the my-question panel holds six real controls while
            // it shrinks.
            menu.setField(field, new QLineEdit(QStringLiteral("홍길동")));
        }
        menu.placePanels(420);
        window.show();
        const QRect column = inWindow(*menu.rctnglMenu, window);
        for (QWidget* panel : {menu.cltpnlMy, menu.pnlPopupMenu}) {
            if (panel == menu.pnlPopupMenu) {
                // The popup shows only once a list is open.
                menu.menuHelpClick();
            }
            ASSERT_TRUE(panel->isVisible());
            const QRect r = inWindow(*panel, window);
            EXPECT_TRUE(window.rect().contains(r)) << panel->objectName().toStdString();
            EXPECT_LE(r.right(), column.left() - 1) << panel->objectName().toStdString();
            const QImage shot = window.grab().toImage();
            // The four midpoints of the panel's edges must all carry the border colour, so no edge
            // is cut by the window or hidden under the column.
            const auto border = [&](QPoint p) { return QColor(shot.pixel(p)) == QColor(0x64, 0x95, 0xed); };
            for (const QPoint edge : {QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom()),
                                      QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y())}) {
                EXPECT_TRUE(border(edge)) << panel->objectName().toStdString() << " at " << edge.x() << "," << edge.y();
            }
        }
    }
}

// The keyboard reaches every control of the column and the my-question panel, each shows a ring
// when it holds the focus, and the close button is never the first stop after or before them.
TEST_F(SideMenuTest, TabReachesEveryControlWithAVisibleRingAndTheCloseButtonInTheMiddle) {
    QWidget* before = new QLineEdit(&window); // stands for the chat panel's message field
    before->show();
    window.setFocus();
    auto* writer = new QLineEdit(QStringLiteral("홍길동"));
    menu.setField(SideMenu::Field::Writer, writer);
    EXPECT_EQ(writer->accessibleName(), QStringLiteral("작성자")) << "named by its row's caption";
    const std::vector<QWidget*> expected{menu.crclMenu, menu.crclClose,  menu.menuMy,   menu.menuKMS, menu.menuFAQ,
                                         menu.menuMyQ,  menu.menuNotice, menu.menuHelp, writer};
    std::vector<QWidget*> chain;
    for (QWidget* w = before->nextInFocusChain(); w != before && chain.size() < 40; w = w->nextInFocusChain()) {
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) {
            chain.push_back(w);
        }
    }
    EXPECT_EQ(chain, expected);
    // Neither neighbour of the message field is the close button, so one Tab or back-Tab from it
    // cannot land on close.
    EXPECT_NE(before->nextInFocusChain(), menu.crclClose);
    EXPECT_NE(before->previousInFocusChain(), menu.crclClose);

    // Pixels of the ring's colour on and just around `control`.
    const auto ringPixels = [&](const QWidget& control) {
        // Counts pixels exactly equal to the ring's colour inside the control grown by 2 pixels on
        // each side and clipped to the window, so a ring drawn just outside the control still
        // counts.
        const QImage shot = window.grab().toImage();
        const QRect around = inWindow(control, window).adjusted(-2, -2, 2, 2) & window.rect();
        int count = 0;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                count += shot.pixel(x, y) == FocusRing::kColour ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_EQ(ringPixels(*menu.crclClose), 0);
    // The window is made active before focus moves, and qWaitFor gives each control up to two
    // seconds to receive it.
    window.activateWindow();
    for (QWidget* control : expected) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(control->accessibleName().isEmpty());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, 2000));
        // One ring widget lives in the window and follows the focus; more than 20 ring pixels
        // means it is drawn round the control.
        const auto* ring = window.findChild<FocusRing*>();
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->target(), control);
        EXPECT_GT(ringPixels(*control), 20);
    }
    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return before->hasFocus(); }, 2000));
    EXPECT_EQ(ringPixels(*menu.menuHelp), 0) << "the ring left with the focus";
    EXPECT_EQ(ringPixels(*before), 0) << "no ring for controls outside the menu";
}

// Each menu button shows its own icon above its caption, not one shape repeated.
TEST_F(SideMenuTest, EveryMenuButtonShowsItsOwnIcon) {
    // Cells are cut from a grab of the menu picture using each button's geometry.
    const QImage menuPicture = menu.imgTopMenu->grab().toImage();
    QList<QImage> icons;
    for (const QAbstractButton* button :
         {menu.menuMy, menu.menuKMS, menu.menuFAQ, menu.menuMyQ, menu.menuNotice, menu.menuHelp}) {
        const QRect cell = button->geometry();
        // Only the top half of each cell is searched, where the icon sits above the caption.
        const QImage top = menuPicture.copy(cell.left(), cell.top(), cell.width(), cell.height() / 2);
        // The glyph: the white pixels over the disc, cut to their bounding box so that cells of
        // different heights compare alike.
        QRect glyph;
        for (int y = 0; y < top.height(); ++y) {
            for (int x = 0; x < top.width(); ++x) {
                if (top.pixel(x, y) == 0xFFFFFFFF) {
                    glyph |= QRect(x, y, 1, 1);
                }
            }
        }
        // A glyph whose bounding box covers 10 pixels or fewer counts as no glyph.
        ASSERT_GT(glyph.width() * glyph.height(), 10) << button->objectName().toStdString() << " shows no glyph";
        const QImage icon = top.copy(glyph);
        // Images compare by pixels, so two buttons with the same glyph fail here whatever their
        // cell heights.
        EXPECT_FALSE(icons.contains(icon)) << button->objectName().toStdString() << " repeats another icon";
        icons.append(icon);
    }
}

TEST_F(SideMenuTest, FixedListsWordForWord) {
    // Each list is its title followed by the five item texts, empty where the list has fewer
    // items; each click opens a different list, so none of them toggles a list closed.
    const std::pair<QAbstractButton*, QStringList> lists[] = {
        {menu.menuKMS, {"현재 화면 지식", "자격증 확인", "지원서 수정", "첨부파일 업로드", "직급 중복 지원", ""}},
        {menu.menuFAQ, {"FAQ", "신체검사 항목", "면접 장소 안내", "최종 합격자 발표", "", ""}},
        {menu.menuMyQ, {"나의 질문 내역", "결격 사유", "그 외 직군", "입사 지원서 수정", "", ""}},
        {menu.menuNotice, {"긴급 공지", "모집 공고 변경", "상반기 정규 모집 마감", "최종 합격자 발표", "", ""}},
        {menu.menuHelp, {"HELP", "Orvane Pelmo 설치 방법", "Orvane Pelmo 사용 방법", "", "", ""}},
    };
    for (const auto& [button, texts] : lists) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(menu.pnlPopupMenu->isVisible());
        EXPECT_EQ(QStringList{menu.lblPopupTitle->text()} + popupTexts(), texts);
    }
}

TEST_F(SideMenuTest, SameListTwiceClosesAndAnotherListMovesToItsButton) {
    menu.menuFAQClick();
    EXPECT_TRUE(menu.pnlPopupMenu->isVisible());
    EXPECT_FALSE(menu.cltpnlMy->isVisible()) << "opening a list hides the my-question panel";
    EXPECT_EQ(menu.pnlPopupMenu->y(), 228); // 222 + 5.9
    // The second press of the same list hides the popup and empties its title.
    menu.menuFAQClick();
    EXPECT_FALSE(menu.pnlPopupMenu->isVisible());
    EXPECT_EQ(menu.lblPopupTitle->text(), "");

    menu.menuFAQClick();
    menu.menuHelpClick();
    EXPECT_TRUE(menu.pnlPopupMenu->isVisible());
    EXPECT_EQ(menu.lblPopupTitle->text(), "HELP");
    // Pinned at 389 so its bottom meets the window's: 407.5 + 311 would reach 718.5.
    EXPECT_EQ(menu.pnlPopupMenu->y(), 700 - 311); // 402 + 5.5 would run past the window's bottom
    EXPECT_EQ(popupTexts(), (QStringList{"Orvane Pelmo 설치 방법", "Orvane Pelmo 사용 방법", "", "", ""}));
}

TEST_F(SideMenuTest, MyQuestionButtonHidesPopupAndForgetsItsTitle) {
    menu.menuNoticeClick();
    // Pressing my-question while a list is open hides the popup and empties its title, so the same
    // list's next press counts as a new one.
    menu.menuMyClick();
    EXPECT_FALSE(menu.pnlPopupMenu->isVisible());
    EXPECT_TRUE(menu.cltpnlMy->isVisible());
    menu.menuMyClick();
    EXPECT_FALSE(menu.cltpnlMy->isVisible());
    menu.menuNoticeClick();
    EXPECT_TRUE(menu.pnlPopupMenu->isVisible()) << "the next press of the same list opens it";
}

TEST_F(SideMenuTest, SlideAwayAndBackTakeTwentyStepsOfThree) {
    menu.menuFAQClick();
    // Starting the slide with a list open hides the popup first.
    menu.btnMenuClick();
    EXPECT_FALSE(menu.pnlPopupMenu->isVisible());
    menu.tmrtlbAnmationTimer();
    // One step moves the body 3 pixels, so 20 steps cover 60 of the column's 61.
    EXPECT_EQ(menu.rndrctRight->x(), 3);
    // The hand-run first step plus runSlide's steps make 20.
    EXPECT_EQ(runSlide() + 1, 20);
    EXPECT_FALSE(menu.FToolBarShow);
    EXPECT_FALSE(menu.columnShown());
    // Only the strip with its two buttons remains at the right edge.
    EXPECT_EQ(menu.rctnglMenu->geometry(), QRect(939, 0, 61, 23));
    EXPECT_TRUE(menu.crclClose->isVisible());
    EXPECT_TRUE(menu.crclMenu->isVisible());
    // Shrinking the window shows that the hidden strip no longer follows the window's height.
    window.resize(1000, 650);
    EXPECT_EQ(menu.rctnglMenu->height(), 23) << "released from its alignment";

    menu.btnMenuClick();
    EXPECT_EQ(runSlide(), 20);
    EXPECT_TRUE(menu.FToolBarShow);
    EXPECT_TRUE(menu.columnShown());
    EXPECT_EQ(menu.rctnglMenu->geometry(), QRect(939, 0, 61, 650));
    // Back in, the column again spans the window's new height of 650, and the body 650 - 23 = 627.
    EXPECT_EQ(menu.rndrctRight->geometry(), QRect(0, 23, 61, 627));

    // The popup kept its title while hidden: the first press only empties it.
    menu.menuFAQClick();
    EXPECT_FALSE(menu.pnlPopupMenu->isVisible());
    menu.menuFAQClick();
    EXPECT_TRUE(menu.pnlPopupMenu->isVisible());
}

TEST_F(SideMenuTest, PressDuringASlideLetsItRunToItsEnd) {
    menu.btnMenuClick();
    for (int i = 0; i < 7; ++i) {
        menu.tmrtlbAnmationTimer();
    }
    menu.btnMenuClick();
    // A second press after 7 steps neither reverses nor restarts the slide: 13 more steps finish
    // it and the column ends hidden.
    EXPECT_EQ(runSlide() + 7, 20);
    EXPECT_FALSE(menu.FToolBarShow);
}

TEST_F(SideMenuTest, RealTimerSlidesTheColumnAway) {
    QTest::mouseClick(menu.crclMenu, Qt::LeftButton);
    EXPECT_TRUE(menu.sliding());
    // The real timer needs the event loop, which qWaitFor runs for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu.sliding(); }, 5000));
    EXPECT_FALSE(menu.columnShown());
}

TEST_F(SideMenuTest, PressesOnStripColumnAndPicturesDragTheWindow) {
    // A left press on the strip, the body, the logo or the menu picture calls the drag callback
    // with that very widget.
    for (QWidget* w : {menu.rndrctTop, menu.rndrctRight, menu.imgLogo, menu.imgTopMenu}) {
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        EXPECT_EQ(lastPressed, w);
    }
    EXPECT_EQ(drags, 4);
    QTest::mousePress(menu.rndrctTop, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(drags, 4) << "only the left button drags";

    // crclMenu: a click slides, a press that moves drags.
    QTest::mousePress(menu.crclMenu, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The move alone fires the drag callback, and the release after it does not start a slide.
    QTest::mouseMove(menu.crclMenu, QPoint(15, 20));
    EXPECT_EQ(drags, 5);
    EXPECT_EQ(lastPressed, menu.crclMenu);
    QTest::mouseRelease(menu.crclMenu, Qt::LeftButton, Qt::NoModifier, QPoint(15, 20));
    EXPECT_FALSE(menu.sliding());
}

TEST_F(SideMenuTest, CloseButtonClosesTheWindow) {
    // A click on the close circle calls the close callback once.
    QTest::mouseClick(menu.crclClose, Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

TEST_F(SideMenuTest, FieldsGoIntoTheirRows) {
    auto* edit = new QLabel("writer");
    // setField reparents the widget into the my-question panel and shows it there.
    menu.setField(SideMenu::Field::Writer, edit);
    EXPECT_EQ(edit->parentWidget(), menu.cltpnlMy);
    EXPECT_TRUE(edit->isVisible());
}

} // namespace
} // namespace pelmo::test
