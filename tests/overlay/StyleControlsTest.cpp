// Style controls on real widgets (offscreen): every instance of a kind drives the one style.
#include "overlay/StyleControls.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

class StyleControlsTest : public ::testing::Test {
protected:
    StyleControlsTest() {
        // The sets are told apart by suffix; the one made with false gets no palette in its colour
        // drop-down (see the palette test), yet still drives the shared style.
        first = controls.addSet(&panel, QString(), true);
        second = controls.addSet(&panel, QStringLiteral("2"), true);
        hidden = controls.addSet(&panel, QStringLiteral("3"), false);
        // The bar is painted before it starts to follow, so the start-up test can show that a
        // follower keeps its own colour until one is chosen.
        paintWidgetColor(bar, QColor(100, 149, 237));
        controls.addColorFollower(&bar);
    }
    // The colour dialog hook is static; clearing it keeps a lambda that captures one test's locals
    // from reaching later tests.
    ~StyleControlsTest() override { ColorPicker::setColorDialog({}); }
    // `controls` holds a reference to this fixture's own `style`, so a copy or move would leave it
    // pointing at another object.
    StyleControlsTest(const StyleControlsTest&) = delete;
    StyleControlsTest& operator=(const StyleControlsTest&) = delete;
    StyleControlsTest(StyleControlsTest&&) = delete;
    StyleControlsTest& operator=(StyleControlsTest&&) = delete;

    // Swatches and followers are compared by the palette's Window colour.
    static QColor fill(const QWidget& w) { return w.palette().color(QPalette::Window); }

    DrawingStyle style;
    QWidget panel;
    QWidget bar;
    StyleControls controls{style};
    StyleControlSet first;
    StyleControlSet second;
    StyleControlSet hidden;
};

TEST_F(StyleControlsTest, StartUpStyleAndControlTexts) {
    // These are the values the style has right after the controls are built; the radius stays 0
    // although the edit shows "10".
    EXPECT_EQ(style.FColor, 0xFF00008BU);
    EXPECT_EQ(style.FThickness, 2.0F);
    EXPECT_EQ(style.FRadius, 0.0F) << "the edit's design text does not set the radius";
    EXPECT_EQ(style.FKind, TBrushKind::Solid);
    EXPECT_EQ(style.FDash, TStrokeDash::Solid);
    EXPECT_EQ(style.FCornerType, TCornerType::Round);
    EXPECT_EQ(first.edtRadius->text(), "10");
    EXPECT_EQ(first.edtRadius->toolTip(), "라운드");
    const QStringList thickness{"1px", "2px", "3px", "6px"};
    const QStringList dash{"Solid", "Dash", "Dot", "DashDot", "DashDotDot"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first.thickness->itemText(i), thickness[i]);
    }
    EXPECT_EQ(first.thickness->count(), 4);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first.dash->itemText(i), dash[i]);
    }
    EXPECT_EQ(first.dash->count(), 5);
    EXPECT_EQ(fill(*first.swatch), QColor(0, 0, 139));
    EXPECT_EQ(fill(bar), QColor(100, 149, 237)) << "a follower keeps its colour until one is chosen";
}

// One case pairs an index in the thickness drop-down with the thickness the style must hold once
// the pop-up closes.
struct ThicknessCase {
    int index;
    float thickness;
};

class ThicknessTest : public StyleControlsTest, public ::testing::WithParamInterface<ThicknessCase> {};

// The index is set first, and hidePopup then stands in for the user closing the list, the step
// after which the style must show the new value.
TEST_P(ThicknessTest, ClosingTheDropDownSetsTheThickness) {
    second.thickness->setCurrentIndex(GetParam().index);
    second.thickness->hidePopup();
    EXPECT_EQ(style.FThickness, GetParam().thickness);
}

// Index -1 (nothing selected) must give 6, the same as the last entry, and not keep the starting
// value of 2.
INSTANTIATE_TEST_SUITE_P(Indexes, ThicknessTest,
                         ::testing::Values(ThicknessCase{0, 1}, ThicknessCase{1, 2}, ThicknessCase{2, 3},
                                           ThicknessCase{3, 6}, ThicknessCase{-1, 6}));

// Indexes follow the list checked at start-up: 4 is DashDotDot and 1 is Dash. The third set drives
// the style just as the first does.
TEST_F(StyleControlsTest, DashPickerOfAnyPlaceSetsTheDash) {
    hidden.dash->setCurrentIndex(4);
    hidden.dash->hidePopup();
    EXPECT_EQ(style.FDash, TStrokeDash::DashDotDot);
    first.dash->setCurrentIndex(1);
    first.dash->hidePopup();
    EXPECT_EQ(style.FDash, TStrokeDash::Dash);
}

// Trace: typing "a7x" keeps only the digit, so the text is "7" and the radius 7. Typing "25" after
// it adds only the "2" because the edit holds two characters, giving 72. Emptying the edit leaves
// the radius at 72, and the second set's edit then changes the same style to 4.
TEST_F(StyleControlsTest, RadiusEditTakesTwoDigitsAndKeepsTheRadiusWhenEmptied) {
    first.edtRadius->clear();
    QTest::keyClicks(first.edtRadius, "a7x");
    EXPECT_EQ(first.edtRadius->text(), "7");
    EXPECT_EQ(style.FRadius, 7.0F);
    QTest::keyClicks(first.edtRadius, "25");
    EXPECT_EQ(first.edtRadius->text(), "72") << "at most two characters";
    EXPECT_EQ(style.FRadius, 72.0F);
    first.edtRadius->selectAll();
    QTest::keyClick(first.edtRadius, Qt::Key_Delete);
    EXPECT_EQ(first.edtRadius->text(), "");
    EXPECT_EQ(style.FRadius, 72.0F);
    second.edtRadius->setText("4");
    EXPECT_EQ(style.FRadius, 4.0F) << "the second place drives the same style";
}

// The first set's drop-down has a palette of 40 buttons between an "Automatic" entry and a "More
// Colors..." entry. One click updates the style, the follower bar, both swatches and the other
// set's picker. Automatic then goes back to the start-up colour.
TEST_F(StyleControlsTest, PaletteColourReachesStyleSwatchesBarsAndEveryPicker) {
    ASSERT_NE(first.color->dropDown()->findChild<QWidget*>("palette"), nullptr);
    EXPECT_EQ(first.color->dropDown()->findChildren<QToolButton*>().size(), 40);
    EXPECT_EQ(hidden.color->dropDown()->findChild<QWidget*>("palette"), nullptr);
    const QList<QAction*> entries = first.color->dropDown()->actions();
    EXPECT_EQ(entries.first()->text(), "Automatic");
    EXPECT_EQ(entries.last()->text(), "More Colors...");

    first.color->dropDown()->findChild<QToolButton*>("paletteColor16")->click(); // red
    EXPECT_EQ(style.FColor, 0xFFFF0000U);
    EXPECT_EQ(fill(bar), QColor(Qt::red));
    EXPECT_EQ(fill(*first.swatch), QColor(Qt::red));
    EXPECT_EQ(fill(*second.swatch), QColor(Qt::red));
    EXPECT_EQ(second.color->selectedColor(), QColor(Qt::red));

    entries.first()->trigger();
    EXPECT_EQ(style.FColor, 0xFF00008BU) << "Automatic is the design colour";
}

// The dialog hook is offered the current colour, here the start-up one, and its answer is applied
// everywhere. An invalid QColor counts as a cancel and leaves the colour as it was.
TEST_F(StyleControlsTest, MoreColorsAsksTheDialogAndACancelKeepsTheColour) {
    QColor offered;
    ColorPicker::setColorDialog([&](const QColor& initial, QWidget*) {
        offered = initial;
        return QColor(10, 200, 30);
    });
    hidden.color->chooseMoreColors();
    EXPECT_EQ(offered, QColor(0, 0, 139));
    EXPECT_EQ(style.FColor, QColor(10, 200, 30).rgba());
    EXPECT_EQ(fill(bar), QColor(10, 200, 30));

    ColorPicker::setColorDialog([](const QColor&, QWidget*) { return QColor(); });
    first.color->chooseMoreColors();
    EXPECT_EQ(style.FColor, QColor(10, 200, 30).rgba());
}

// The second argument is what is returned when the text does not read as a number, including when
// it is empty.
TEST(DrawingStyleTest, RadiusTextThatDoesNotReadKeepsTheRadius) {
    EXPECT_EQ(radiusFromText("12", 3), 12.0F);
    EXPECT_EQ(radiusFromText("", 3), 3.0F);
    EXPECT_EQ(radiusFromText("x", 3), 3.0F);
}

// The rectangle's corners are given in reverse, yet its top edge is expected on row 20. Along the
// 140 pixels scanned, a solid line colours all of them, while a dashed line leaves gaps but still
// colours more than 40.
TEST(DrawingStyleTest, FinishedOutlineShowsTheDashPattern) {
    for (const auto& [dash, gaps] : {std::pair{TStrokeDash::Solid, false}, std::pair{TStrokeDash::Dash, true}}) {
        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::white);
        DrawingStyle style;
        style.FDash = dash;
        drawOutline(picture, QRectF(QPointF(180, 80), QPointF(20, 20)), style, true);
        int coloured = 0;
        for (int x = 30; x < 170; ++x) {
            coloured += picture.pixel(x, 20) == style.FColor ? 1 : 0;
        }
        EXPECT_EQ(coloured < 140, gaps) << coloured;
        EXPECT_GT(coloured, 40);
    }
}

// With the None kind the picture must stay identical to an untouched white one.
TEST(DrawingStyleTest, NoneKindDrawsNothing) {
    QImage picture(50, 50, QImage::Format_RGB32);
    picture.fill(Qt::white);
    DrawingStyle style;
    style.FKind = TBrushKind::None;
    drawOutline(picture, QRectF(5, 5, 30, 30), style, true);
    QImage white(50, 50, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(picture, white);
}

} // namespace
} // namespace pelmo::test
