// The overlay's panels, popup and picker on a real X server whose display scale is set through
// Xft.dpi (96, 120 or 192, chosen by PELMO_TEST_XFT_DPI): fonts follow the DPI, so every text must
// still fit its control. Screenshots are kept in the build folder for people to look at.
#include "ChatPanelStandIn.h"
#include "KnowledgeRecords.h"
#include "RecordingEffects.h"
#include "ScaledDisplayRun.h"
#include "TestSession.h"
#include "WorkspaceRig.h"
#include "app/KnowledgeSearch.h"
#include "capture/ScreenScale.h"
#include "capture/platform/DesktopServicesX11.h"
#include "chat/TfrmChat.h"
#include "overlay/KnowledgeDisplay.h"
#include "overlay/OverlayEditor.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayWorkspace.h"
#include "overlay/SideMenu.h"
#include "overlay/TfrmSelectTarget.h"
#include "overlay/WindowDrag.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace pelmo::test {
namespace {

QImage formCapture() {
    QImage image(1100, 800, QImage::Format_RGB32);
    image.fill(qRgb(236, 240, 246));
    QPainter painter(&image);
    for (int row = 0; row < 12; ++row) {
        painter.fillRect(QRect(40, 40 + row * 60, 500, 36), row % 2 == 0 ? Qt::white : QColor(220, 228, 240));
        painter.drawText(QPoint(52, 64 + row * 60), QStringLiteral("접수 항목 %1").arg(row + 1));
    }
    return image;
}

bool showsIconOnly(const QAbstractButton& button) {
    const auto* tool = qobject_cast<const QToolButton*>(&button);
    return tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull();
}

/// Texts of visible controls under `root` that do not fit their control, as "name: needs WxH, has WxH".
QStringList clippedTexts(const QWidget& root) {
    QStringList clipped;
    const auto check = [&clipped](const QWidget& w, QSize needed) {
        if (needed.width() > w.width() || needed.height() > w.height()) {
            clipped << QStringLiteral("%1: needs %2x%3, has %4x%5")
                           .arg(w.objectName())
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(w.width())
                           .arg(w.height());
        }
    };
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisible()) {
            continue;
        }
        if (const auto* label = qobject_cast<const QLabel*>(w); label != nullptr && !label->text().isEmpty()) {
            check(*label, label->sizeHint());
        } else if (qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QComboBox*>(w) != nullptr) {
            check(*w, QSize(w->minimumSizeHint().width(), w->sizeHint().height()));
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w);
                   button != nullptr && !button->text().isEmpty() && !showsIconOnly(*button)) {
            check(*button, button->fontMetrics().size(Qt::TextShowMnemonic, button->text()) + QSize(4, 2));
        }
        // A control the panel shows lies wholly inside it (the chat panel's manager area lies
        // wholly past its edge until the panel is widened).
        const QRect place(w->mapTo(&root, QPoint(0, 0)), w->size());
        if (root.rect().intersects(place) && !root.rect().contains(place)) {
            clipped << w->objectName() + QStringLiteral(": outside ") + root.objectName();
        }
    }
    return clipped;
}

double luminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

/// The contrast ratio (1 to 21) between a button's face, its most frequent colour, and the pixel
/// of its text that stands out most from it; the frame is left out.
double textContrast(const QImage& button) {
    std::map<QRgb, int> counts;
    for (int y = 4; y < button.height() - 4; ++y) {
        for (int x = 4; x < button.width() - 4; ++x) {
            ++counts[button.pixel(x, y)];
        }
    }
    const QRgb face = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first;
    double best = 1;
    for (const auto& [colour, count] : counts) {
        const double hi = std::max(luminance(colour), luminance(face));
        const double lo = std::min(luminance(colour), luminance(face));
        best = std::max(best, (hi + 0.05) / (lo + 0.05));
    }
    return best;
}

void keepScreenshot(const QWidget& window, const QString& name) {
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, origin.x(), origin.y(), window.width(), window.height())
                            .toImage();
    const QString dir = QStringLiteral(PELMO_ARTIFACT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(shot.save(QStringLiteral("%1/hidpi-%2-%3.png").arg(dir).arg(testDpi()).arg(name)));
}

class OverlayHiDpiTest : public ::testing::Test, protected WorkspaceRig {
protected:
    OverlayHiDpiTest() : WorkspaceRig(formCapture(), QPoint(0, 0)) {}
};

TEST_F(OverlayHiDpiTest, TheScaleFollowsXftDpi) {
    EXPECT_EQ(scale, testDpi() * 100 / 96);
    EXPECT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), testDpi()) << "the fonts follow the DPI";
}

TEST_F(OverlayHiDpiTest, PanelAndPopupTextsFitAtTheDisplayScale) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A question box on the picture, then the menu column back and its my-question panel.
    QTest::mousePress(view.imgView, Qt::LeftButton, Qt::NoModifier, {60, 100});
    QTest::mouseMove(view.imgView, {200, 180});
    QTest::mouseRelease(view.imgView, Qt::LeftButton, Qt::NoModifier, {260, 200});
    SideMenu& menu = *workspace->sideMenu;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.sliding(); }, 10000));
    menu.btnMenuClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.sliding() && menu.columnShown(); }, 10000));
    menu.menuMyClick();
    ASSERT_TRUE(menu.cltpnlMy->isVisible());
    QTest::qWait(50);
    keepScreenshot(window, QStringLiteral("panel"));
    EXPECT_EQ(clippedTexts(*menu.cltpnlMy), QStringList());
    ASSERT_TRUE(workspace->frmChat1->isVisible()) << "the box's chat panel";
    EXPECT_EQ(clippedTexts(*workspace->frmChat1), QStringList());
    EXPECT_EQ(workspace->frmChat1->height(), UiScale(scale)(TfrmChat::kDesignHeight));

    menu.menuHelpClick();
    ASSERT_TRUE(menu.pnlPopupMenu->isVisible());
    QTest::qWait(50);
    keepScreenshot(window, QStringLiteral("popup"));
    EXPECT_EQ(clippedTexts(*menu.pnlPopupMenu), QStringList());
    for (const QWidget* panel : {menu.cltpnlMy, menu.pnlPopupMenu}) {
        EXPECT_EQ(panel->size(), UiScale(scale)(QSize(SideMenu::kPanelWidth, SideMenu::kPanelHeight)));
    }
}

TEST_F(OverlayHiDpiTest, PickerTextsFitAtTheDisplayScale) {
    TfrmSelectTarget picker(testSession.session.desktop(), testSession.session.config(),
                            testSession.session.ScreenCapture, UiScale(scale));
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    QTest::qWait(50);
    keepScreenshot(picker, QStringLiteral("picker"));
    EXPECT_EQ(clippedTexts(picker), QStringList());
    for (const char* name : {"btnOk", "btnCancel"}) {
        auto* button = picker.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        EXPECT_GE(textContrast(button->grab().toImage()), 4.5) << name;
    }
}

constexpr QRgb kBadgeFill = 0xFFE0321E;
constexpr QRgb kFocusRing = 0xFF14143C;

int countColour(const QImage& image, const QRect& area, QRgb colour) {
    int n = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            n += image.pixel(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

QImage windowShot(const QWidget& window) {
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), window.width(), window.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The badges are made before the display scale is known, and grow when the first is taken. The
// others wait out of sight: nothing red in the picture's corner, and a click there is no badge
// click (at 200 % a half-disc peeked in, and its click showed a question). A placed badge sits on
// its box's corner and answers the keyboard: Tab reaches it (never a badge out of sight), it
// shows a focus ring, has a name, and Space, Return and Enter click it.
TEST_F(OverlayHiDpiTest, BadgesWaitOutOfSightAndAnswerTheKeyboard) {
    ClientSession& session = testSession.session;
    session.ScreenScalePercent = 100;
    KnowledgeDisplay display(session, *workspace, *view.imgView);
    session.ScreenScalePercent = scale;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ASSERT_NE(drawing.CurrentDrawInfo, nullptr);
    const QRect box(60, 220, 440, 36); // the fourth row of the form
    drawing.CurrentDrawInfo->FMyRect = TRectF{60, 220, 500, 256};
    display.addNewBadge();
    KnowledgeBadge* placed = display.badges().placedFor(session.Questions.currentQuestionIndex());
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->text(), "1");
    EXPECT_TRUE(placed->geometry().contains(box.topLeft()));
    EXPECT_TRUE(box.contains(placed->geometry().center()));

    QTest::qWait(50);
    const QImage shot = windowShot(window);
    keepScreenshot(window, QStringLiteral("badge"));
    EXPECT_EQ(countColour(shot, QRect(0, 0, 40, 200), kBadgeFill), 0) << "a badge peeks into the corner";
    EXPECT_GT(countColour(shot, placed->geometry(), kBadgeFill), placed->width() * placed->height() / 3);
    QWidget* corner = window.childAt(QPoint(3, 12));
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(qobject_cast<KnowledgeBadge*>(corner), nullptr) << "a click in the corner is a badge click";

    // Tab until the badge has the focus, through every control of the window if need be.
    const QImage unfocused = placed->grab().toImage();
    bool reached = false;
    for (int press = 0; press < 80 && !reached; ++press) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : &window, Qt::Key_Tab);
        auto* now = qobject_cast<KnowledgeBadge*>(QApplication::focusWidget());
        ASSERT_TRUE(now == nullptr || now->placed()) << now->objectName().toStdString() << " is out of sight";
        reached = now == placed;
    }
    ASSERT_TRUE(reached) << "Tab never reaches the badge";
    EXPECT_EQ(countColour(unfocused, unfocused.rect(), kFocusRing), 0);
    const QImage focused = placed->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(countColour(focused, focused.rect(), kFocusRing), placed->height()) << "no visible focus ring";
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(placed);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("알려진 질문 1"));

    int clicks = 0;
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(placed, key);
        EXPECT_EQ(session.Log.lines().filter("Bedge: 1").size(), ++clicks) << key;
    }
}

// At 200 % a thin box of the form (456 x 38, on odd pixels) was stored at half its size, which
// lost its text, and the next start never found it. The box drawn here goes out as the peers
// store it and is looked for on the same screen by a fresh search, as after a restart.
TEST_F(OverlayHiDpiTest, AThinBoxIsFoundAgainAfterARestart) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect box(47, 161, 456, 38); // around the third row's text
    QTest::mousePress(view.imgView, Qt::LeftButton, Qt::NoModifier, box.topLeft());
    QTest::mouseMove(view.imgView, box.center());
    QTest::mouseRelease(view.imgView, Qt::LeftButton, Qt::NoModifier,
                        box.topLeft() + QPoint(box.width(), box.height()));
    TDrawInfo* drawn = drawing.CurrentDrawInfo;
    ASSERT_NE(drawn, nullptr);
    ASSERT_EQ(drawn->FMyRect, (TRectF{47, 161, 503, 199}));

    const QString stored = storedBox(box, drawn->FBitmap);
    const CaptureSearch afterRestart(capture, scale);
    const auto found = findKnowledgeOnCapture(afterRestart, {{0, knowledgeQuestion(1, {stored}).FContext}}, -1);
    ASSERT_EQ(found->firstBoxes.size(), 1U);
    const KnowledgeFound::FirstBox& first = found->firstBoxes.front();
    ASSERT_TRUE(first.readable) << first.error;
    ASSERT_TRUE(first.found) << "stored at " << drawn->FBitmap.width() << "x" << drawn->FBitmap.height();
    EXPECT_NEAR(first.rect.Left, box.left(), 2);
    EXPECT_NEAR(first.rect.Top, box.top(), 2);
    EXPECT_NEAR(first.rect.Right, box.right(), 2);
    EXPECT_NEAR(first.rect.Bottom, box.bottom(), 2);
}

} // namespace
} // namespace pelmo::test

int main(int argc, char** argv) { return pelmo::test::runOnScaledDisplay(argc, argv, 1920, 1080); }
