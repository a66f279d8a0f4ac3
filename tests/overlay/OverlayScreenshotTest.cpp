// Two question boxes on a real X server: the screen itself must show the outlines in the chosen
// colour. The screenshot is kept in the build folder for people to look at.
#include "ChatPanelStandIn.h"
#include "OverlayTestSupport.h"
#include "X11TestDisplay.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace pelmo::test {
namespace {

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
    const QString dir = QStringLiteral(PELMO_ARTIFACT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(shot.save(dir + "/overlay-two-boxes.png"));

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

} // namespace
} // namespace pelmo::test

// The XCB platform's D-Bus connection keeps a buffer until exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const auto& display = pelmo::test::X11TestDisplay::shared(pelmo::test::WindowManager::Absent);
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    const QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
