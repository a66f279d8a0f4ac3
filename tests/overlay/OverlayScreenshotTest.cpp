// Question boxes and their chat panel on a real X server whose display scale is set through
// Xft.dpi (96 or 192, chosen by PELMO_TEST_XFT_DPI), driven by real input (xdotool): the screen
// itself must show the outlines in the chosen colour, and the panel beside its box. The
// screenshots are kept in the build folder for people to look at.
#include "ChatPanelStandIn.h"
#include "OverlayTestSupport.h"
#include "RecordingEffects.h"
#include "ScaledDisplayRun.h"
#include "TestSession.h"
#include "WorkspaceRig.h"
#include "capture/ScreenScale.h"
#include "capture/platform/DesktopServicesX11.h"
#include "chat/ChatView.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayWorkspace.h"
#include "overlay/SideMenu.h"
#include "overlay/WindowDrag.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>

namespace pelmo::test {
namespace {

QImage screenArea(const QWidget& widget) {
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void keepScreenshot(const QImage& shot, const QString& name) {
    const QString dir = QStringLiteral(PELMO_ARTIFACT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(shot.save(QStringLiteral("%1/%2-%3dpi.png").arg(dir, name).arg(testDpi())));
}

TEST(OverlayScreenshotTest, TwoBoxesAreOutlinedOnScreen) {
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* view = new QLabel(&window);
    DrawingState state;
    test::ChatPanelStandIn chatParts(state, &window);
    TfrmChat* chat = &chatParts.panel;
    chat->hide();
    RecordingHost host(*view, *chat);
    LinesLog log;
    OverlayEditor editor(*view, *chat, state, log, host);
    view->setGeometry(0, 0, host.capture.width(), host.capture.height());
    window.setGeometry(120, 90, host.capture.width(), host.capture.height());
    editor.resetToCapture();
    editor.CreateDrawInfo();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    editor.style().FColor = 0xFFFF0000;
    editor.style().FThickness = 3;
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, {40, 30});
    QTest::mouseMove(view, {100, 90});
    QTest::mouseMove(view, {160, 130});
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, {160, 130});
    chat->hide();
    // The second box joins the first as the knowledge display adds stored boxes.
    editor.CreateDrawInfo(360, 260, 220, 170);
    ASSERT_EQ(state.DrawList.size(), 3);

    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    QImage shot;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shot = QGuiApplication::primaryScreen()
                       ->grabWindow(0, origin.x(), origin.y(), view->width(), view->height())
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
            return shot.pixel(40, 80) == 0xFFFF0000;
        },
        5000))
        << "the outline never reached the screen";
    keepScreenshot(shot, QStringLiteral("overlay-two-boxes"));

    const QRgb red = 0xFFFF0000;
    const QPoint edges[] = {{40, 80},   {160, 80},  {100, 30},  {100, 130},  // first box
                            {220, 200}, {360, 200}, {300, 170}, {300, 260}}; // second box
    for (const QPoint p : edges) {
        EXPECT_EQ(shot.pixel(p), red) << p.x() << "," << p.y();
    }
    for (const QPoint p : {QPoint(100, 80), QPoint(300, 220), QPoint(190, 150)}) {
        EXPECT_EQ(shot.pixel(p), host.capture.pixel(p)) << "inside and between the boxes stays as captured";
    }
}

/// Counts what the window gets from the X server (each event once, before any widget sees it),
/// so that a test knows when the input xdotool made has all been handled.
class ArrivedInput final : public QObject {
public:
    int presses = 0;
    int moves = 0;
    int releases = 0;
    int keyReleases = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            ++presses;
        } else if (event->type() == QEvent::MouseMove) {
            ++moves;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            ++releases;
        } else if (event->type() == QEvent::KeyRelease) {
            ++keyReleases;
        }
        return false;
    }
};

/// The main window's editing parts over a 420 × 330 work program, as the client lays them: the
/// window 15 pixels narrower and 35 shorter than the picture, the panel built for the display scale.
class SmallProgramOnScreenTest : public ::testing::Test, protected WorkspaceRig {
protected:
    static constexpr QRgb kOutline = 0xFF00008B;
    static constexpr QRgb kGround = 0xFFECF0F6;

    SmallProgramOnScreenTest() : WorkspaceRig(smallProgram(), QPoint(100, 80)) {
        // The my-question panel put away, as a user does first on a program this small.
        workspace->sideMenu->AllCallMenuClose();
        badge = new QWidget(view.imgView);
        badge->setObjectName(QStringLiteral("tmsfmxbdg1"));
        badge->hide();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.windowHandle()->installEventFilter(&arrived);
    }
    static QImage smallProgram() {
        QImage image(420, 330, QImage::Format_RGB32);
        image.fill(kGround);
        return image;
    }

    static bool xdotool(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(testDisplay()->name()));
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    /// Presses `button` at `from` (window coordinates), moves to `to` in steps and releases there,
    /// each step once the window has had the one before, as a hand's pace gives it (the window
    /// reads the pointer's place when it gets the press).
    bool gesture(QPoint from, QPoint to, int button) {
        const auto at = [this](QPoint p) {
            const QPoint g = window.mapToGlobal(p);
            return QStringList{QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())};
        };
        const auto arrivedAfter = [this](const int& count, int before) {
            return QTest::qWaitFor([&] { return count > before; }, 10000);
        };
        int before = arrived.presses;
        if (!xdotool(at(from) + QStringList{QStringLiteral("mousedown"), QString::number(button)}) ||
            !arrivedAfter(arrived.presses, before)) {
            return false;
        }
        for (int step = 1; step <= 4 && from != to; ++step) {
            before = arrived.moves;
            if (!xdotool(at(from + (to - from) * step / 4)) || !arrivedAfter(arrived.moves, before)) {
                return false;
            }
        }
        before = arrived.releases;
        return xdotool({QStringLiteral("mouseup"), QString::number(button)}) && arrivedAfter(arrived.releases, before);
    }

    bool click(QPoint at, int button = 1) { return gesture(at, at, button); }

    /// Draws a box on the picture and waits for its panel and for the side menu to have gone.
    void drawBox(const QRect& box) {
        ASSERT_TRUE(gesture(box.topLeft(), box.bottomRight(), 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->frmChat1->isVisible() && !workspace->sideMenu->sliding(); },
                                    10000));
    }

    QRect placedPanel() const { return workspace->frmChat1->geometry(); }
    QRectF currentBox() const {
        const TRectF& b = drawing.CurrentDrawInfo->FMyRect;
        return {QPointF(b.Left, b.Top), QPointF(b.Right, b.Bottom)};
    }
    /// A point of `part` (its own coordinates) in window coordinates.
    QPoint inWindow(const QWidget& part, QPoint at) const { return part.mapTo(&window, at); }

    QWidget* badge = nullptr;
    ArrivedInput arrived;
};

struct NamedBox {
    const char* name;
    QRect box;
};

// Boxes in the four corners and the middle of what the window shows of a 420 × 330 program (the
// top ones below the side menu's buttons).
constexpr NamedBox kCornerBoxes[] = {{"top-left", {10, 100, 120, 30}},
                                     {"top-right", {270, 100, 120, 30}},
                                     {"bottom-left", {10, 250, 120, 30}},
                                     {"bottom-right", {270, 250, 120, 30}},
                                     {"middle", {150, 130, 120, 30}}};

TEST_F(SmallProgramOnScreenTest, ThePanelLeavesItsBoxInSightInEveryCorner) {
    for (const auto& [name, drawn] : kCornerBoxes) {
        SCOPED_TRACE(name);
        if (workspace->frmChat1->isVisible()) {
            // A click on the picture away from the panel and the box closes the panel first.
            QPoint free;
            for (int y = 5; y < window.height() && free.isNull(); y += 10) {
                for (int x = 5; x < window.width() && free.isNull(); x += 10) {
                    if (!placedPanel().contains(x, y) && !currentBox().adjusted(-5, -5, 5, 5).contains(QPointF(x, y))) {
                        free = {x, y};
                    }
                }
            }
            ASSERT_FALSE(free.isNull());
            ASSERT_TRUE(click(free));
            ASSERT_FALSE(workspace->frmChat1->isVisible());
        }
        drawBox(drawn);
        const QRect placed = placedPanel();
        const QRectF box = currentBox();
        EXPECT_TRUE(window.rect().contains(placed)) << name;
        EXPECT_FALSE(QRectF(placed).intersects(box)) << "the panel covers its box";

        // On the screen: the box's outline on all four sides, and the whole message bar.
        QImage shot;
        const QPoint edges[] = {{drawn.left(), drawn.center().y()},
                                {drawn.right(), drawn.center().y()},
                                {drawn.center().x(), drawn.top()},
                                {drawn.center().x(), drawn.bottom()}};
        TfrmChat& panel = *workspace->frmChat1;
        auto* bar = panel.findChild<QWidget*>(QStringLiteral("rctngl1"));
        auto* sendArea = panel.findChild<QWidget*>(QStringLiteral("rctnglSend"));
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(sendArea, nullptr);
        const QPoint barCorner = inWindow(*bar, {2, bar->height() - 3});
        const QPoint sendCorner = inWindow(*sendArea, {sendArea->width() / 2, sendArea->height() - 3});
        const bool seen = QTest::qWaitFor(
            [&] {
                shot = screenArea(window);
                return std::all_of(std::begin(edges), std::end(edges),
                                   [&](QPoint p) { return shot.pixel(p) == kOutline; }) &&
                       shot.pixel(barCorner) == 0xFFF2F2F2 && shot.pixel(sendCorner) == 0xFFFFFFFF;
            },
            5000);
        keepScreenshot(shot, QStringLiteral("panel-small-program-%1").arg(QString::fromLatin1(name)));
        EXPECT_TRUE(seen) << "the outline or the message bar is not on the screen";
    }
}

TEST_F(SmallProgramOnScreenTest, PressesOnEveryPartOfThePanelStayInThePanel) {
    const QRect drawn(10, 100, 120, 30);
    drawBox(drawn);
    TfrmChat& panel = *workspace->frmChat1;
    const QString draft = QStringLiteral("주소 입력란이");
    panel.messageEdit()->setText(draft);
    const TRectF box = drawing.CurrentDrawInfo->FMyRect;
    const QPoint windowAt = window.pos();

    auto* bar = panel.findChild<QWidget*>(QStringLiteral("rctngl1"));
    auto* sendArea = panel.findChild<QWidget*>(QStringLiteral("rctnglSend"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(sendArea, nullptr);
    const QRect edit = panel.messageEdit()->geometry();
    const struct {
        const char* part;
        QPoint at;
    } parts[] = {
        {"the bar's left margin", inWindow(*bar, {2, bar->height() / 2})},
        {"the bar above the field", inWindow(*bar, {edit.left() + 20, 2})},
        {"the bar below the field", inWindow(*bar, {edit.left() + 20, bar->height() - 3})},
        {"the bar right of the field", inWindow(*bar, {edit.right() + 2, bar->height() / 2})},
        {"the ground above the send button", inWindow(*sendArea, {sendArea->width() / 2, 2})},
        {"the ground below the send button", inWindow(*sendArea, {sendArea->width() / 2, sendArea->height() - 2})},
        {"the conversation", inWindow(*panel.chatView(), panel.chatView()->rect().center())},
    };
    const struct {
        const char* gesture;
        int button;
        QPoint move;
    } gestures[] = {// the buttons take turns, so that no press makes a double click
                    {"left click", 1, {}},
                    {"right click", 3, {}},
                    {"left drag", 1, {60, -25}},
                    {"right drag", 3, {60, -25}}};

    for (const auto& [part, at] : parts) {
        for (const auto& [name, button, move] : gestures) {
            SCOPED_TRACE(std::string(name) + " on " + part);
            ASSERT_TRUE(gesture(at, at + move, button));
            EXPECT_TRUE(panel.isVisible());
            EXPECT_EQ(drawing.DrawList.size(), 2);
            EXPECT_EQ(drawing.CurrentDrawInfo->FMyRect, box);
            EXPECT_EQ(view.imgView->picture().pixel(drawn.left(), drawn.center().y()), kOutline) << "outline erased";
            EXPECT_FALSE(badge->isVisible()) << "the badges came back";
            EXPECT_EQ(window.pos(), windowAt) << "the overlay moved off the work program";
            EXPECT_EQ(panel.messageEdit()->text(), draft);
            if (panel.isVisible() && drawing.CurrentDrawInfo->FMyRect == box && window.pos() == windowAt &&
                panel.messageEdit()->text() == draft) {
                continue;
            }
            // Put things back so that the next gesture is judged on its own.
            window.move(windowAt);
            drawBox(drawn);
            badge->hide();
            panel.messageEdit()->setText(draft);
        }
    }

    // The next box is drawn at the first try, and its panel starts with an empty field.
    const QRect next(150, 15, 120, 30);
    drawBox(next);
    EXPECT_EQ(drawing.CurrentDrawInfo->FMyRect, (TRectF{150, 15, 269, 44}));
    EXPECT_EQ(panel.messageEdit()->text(), QString()) << "the draft was about the other box";
    panel.messageEdit()->undo();
    EXPECT_EQ(panel.messageEdit()->text(), QString()) << "nor does the field's undo bring it back";
}

TEST_F(SmallProgramOnScreenTest, CtrlZAfterASentQuestionKeepsIt) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    drawBox({10, 100, 120, 30});
    TfrmChat& panel = *workspace->frmChat1;
    ASSERT_TRUE(click(panel.messageEdit()->mapTo(&window, panel.messageEdit()->rect().center())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.messageEdit()->hasFocus(); }, 5000));
    const int keys = arrived.keyReleases;
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "address field"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawing.CurrentDrawInfo->FMsgList.size() == 1; }, 10000))
        << "the line was not sent";
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.keyReleases >= keys + 14; }, 10000));

    // A click on the picture closes the panel; Ctrl+Z then reaches the window.
    ASSERT_TRUE(click({250, 40}));
    ASSERT_FALSE(panel.isVisible());
    const int before = arrived.keyReleases;
    ASSERT_TRUE(xdotool({"key", "ctrl+z"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.keyReleases >= before + 2; }, 10000));
    ASSERT_EQ(drawing.DrawList.size(), 2) << "the sent question was taken back";
    EXPECT_EQ(drawing.CurrentDrawInfo->FMsgList.size(), 1);
    EXPECT_FALSE(workspace->editor->actUndo()->isEnabled());
}

} // namespace
} // namespace pelmo::test

int main(int argc, char** argv) { return pelmo::test::runOnScaledDisplay(argc, argv); }
