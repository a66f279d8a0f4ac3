// The capture component against real windows on a private X server without a window manager, so
// a window's outer rectangle is its client area and the test pattern's pixels are known exactly.
#include "X11TestDisplay.h"
#include "capture/CaptureError.h"
#include "capture/TScreenCapture.h"
#include "capture/WindowTitles.h"
#include "capture/platform/DesktopServicesNull.h"
#include "capture/platform/DesktopServicesX11.h"
#include "pelmo-testwindows/TestPattern.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelmo::test {
namespace {

// Opaque black, the colour the checks expect wherever a window's rectangle lies off the screen.
constexpr QRgb kBlack = 0xFF000000;
// Opaque red, the colour of every window these tests open with "color=FF0000".
constexpr QRgb kRed = 0xFFFF0000;

// ORs in full alpha so the value compares equal to pixels read from a Format_RGB32 picture, whose
// alpha QImage::pixel reports as 255.
QRgb patternAt(int x, int y) { return 0xFF000000u | testwindows::patternPixel(x, y); }

// Counts pixels of `picture` that differ from the test pattern of a window whose client area
// starts at `windowOrigin` on the screen, the picture itself starting at `pictureOrigin`;
// `expected` may override a pixel (covering windows, off-screen parts).
template <typename Override>
int mismatches(const QImage& picture, QPoint pictureOrigin, QPoint windowOrigin, Override expected) {
    // Each picture pixel is mapped to screen coordinates and then into the window; for example,
    // with picture origin (250,170) and window origin (200,150), picture pixel (0,0) is screen
    // (250,170) and pattern point (50,20).
    int wrong = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QPoint screen = pictureOrigin + QPoint(x, y);
            const QPoint inWindow = screen - windowOrigin;
            // A value from the override wins; std::nullopt falls back to the pattern, whose point
            // may be negative for off-screen parts, which the override then covers.
            const QRgb want = expected(screen).value_or(patternAt(inWindow.x(), inWindow.y()));
            wrong += picture.pixel(x, y) != want ? 1 : 0;
        }
    }
    return wrong;
}

// Each test gets its own desktop-services connection to the one shared X server, a window helper
// and a capture set to the window source, 32-bit RGB and no cursor drawing.
class ScreenCaptureX11 : public ::testing::Test {
protected:
    void SetUp() override {
        display = &X11TestDisplay::shared(WindowManager::Absent);
        services = DesktopServicesX11::open(QByteArray::fromStdString(display->name()));
        // A fatal failure here skips the test body, so later code can dereference services.
        ASSERT_NE(services, nullptr);
        windows = std::make_unique<TestWindows>(*display);
        capture = std::make_unique<TScreenCapture>(*services);
        // Tests that need another source, format or cursor drawing change these settings
        // themselves.
        capture->setPixelFormat(QImage::Format_RGB32);
        capture->setScreenSourceType(ssWindow);
        capture->setWithCursor(false);
    }

    // Not owned: the shared display is kept by X11TestDisplay and outlives the fixture.
    X11TestDisplay* display = nullptr;
    // Members are destroyed in reverse order, so the capture, which holds *services, goes first
    // and services last.
    std::unique_ptr<DesktopServicesX11> services;
    std::unique_ptr<TestWindows> windows;
    std::unique_ptr<TScreenCapture> capture;
};

TEST_F(ScreenCaptureX11, WindowCaptureIsTheScreenThereCoveringWindowIncluded) {
    // The pattern window spans x 100..399 and y 120..319; the red window overlaps its corner at x
    // 350..399 and y 250..319.
    const WindowHandle work = windows->open(100, 120, 300, 200, "pattern", "접수");
    windows->open(350, 250, 120, 100, "color=FF0000", "덮는 창");
    const QRect cover(350, 250, 120, 100);

    capture->setTargetHandle(work);
    capture->Capture();
    EXPECT_EQ(capture->X(), 100);
    EXPECT_EQ(capture->Y(), 120);
    ASSERT_EQ(capture->Bitmap().size(), QSize(300, 200));
    EXPECT_EQ(capture->Bitmap().format(), QImage::Format_RGB32);
    // Picture and window origins coincide because the picture is exactly the window's rectangle.
    EXPECT_EQ(mismatches(capture->Bitmap(), {100, 120}, {100, 120},
                         [&](QPoint p) { return cover.contains(p) ? std::optional<QRgb>(kRed) : std::nullopt; }),
              0);

    // The next capture of the same size writes into the same memory; a reader's copy keeps the
    // picture it took.
    const uchar* memory = capture->Bitmap().constBits();
    capture->Capture();
    EXPECT_EQ(capture->Bitmap().constBits(), memory);
    // The QImage copy shares the pixels, so the next capture must leave this copy's picture
    // untouched even though it reuses its buffer.
    const QImage readerCopy = capture->Bitmap();
    // At (0,0) the window no longer meets the red one, which starts at x 350.
    windows->command("move " + std::to_string(work) + " 0 0");
    // The move is asynchronous, so this polls the server until the window's rectangle reports it.
    ASSERT_TRUE(waitUntil([&] { return services->windowRect(work)->left == 0; }));
    capture->Capture();
    EXPECT_EQ(capture->X(), 0);
    // Picture pixel (260,140) was screen point (360,260), inside the red window, hence red in the
    // old picture.
    EXPECT_EQ(readerCopy.pixel(260, 140), kRed) << "the reader's copy changed under it";
    EXPECT_EQ(capture->Bitmap().pixel(260, 140), patternAt(260, 140));
}

TEST_F(ScreenCaptureX11, WindowLeftOfTheScreenGivesNegativeXAndBlackOffScreen) {
    const WindowHandle work = windows->open(-50, 100, 200, 80, "pattern", "왼쪽 창");
    capture->setTargetHandle(work);
    capture->Capture();
    // The reported position is the window's own rectangle, not clipped to the screen.
    EXPECT_EQ(capture->X(), -50);
    EXPECT_EQ(capture->Y(), 100);
    ASSERT_EQ(capture->Bitmap().size(), QSize(200, 80));
    // Screen x below 0, the picture's first 50 columns, must be black.
    EXPECT_EQ(mismatches(capture->Bitmap(), {-50, 100}, {-50, 100},
                         [](QPoint p) { return p.x() < 0 ? std::optional<QRgb>(kBlack) : std::nullopt; }),
              0);
}

TEST_F(ScreenCaptureX11, NoWindowOrAClosedOneKeepsThePreviousPictureAndPosition) {
    capture->setTargetHandle(0);
    EXPECT_NO_THROW(capture->Capture());
    // With no target and no earlier capture there is no picture at all.
    EXPECT_TRUE(capture->Bitmap().isNull());
    EXPECT_EQ(QPoint(capture->X(), capture->Y()), QPoint(0, 0));

    const WindowHandle work = windows->open(60, 70, 120, 90, "pattern", "닫힐 창");
    capture->setTargetHandle(work);
    capture->Capture();
    // A deep copy, because the capture may write its next picture into the same memory.
    const QImage before = capture->Bitmap().copy();
    windows->close(work);
    // Waits until the server no longer knows the handle, so the next capture really targets a
    // closed window.
    ASSERT_TRUE(waitUntil([&] { return !services->windowRect(work); }));
    // A red window in the same place means a fresh copy of that screen area would differ from the
    // saved picture.
    windows->open(60, 70, 120, 90, "color=FF0000", "그 자리의 다른 창");
    EXPECT_NO_THROW(capture->Capture());
    EXPECT_EQ(capture->Bitmap(), before);
    EXPECT_EQ(QPoint(capture->X(), capture->Y()), QPoint(60, 70));
    // Clearing the target after a real capture also leaves the last picture in place.
    capture->setTargetHandle(0);
    EXPECT_NO_THROW(capture->Capture());
    EXPECT_EQ(capture->Bitmap(), before);
}

TEST_F(ScreenCaptureX11, RegionAndMonitorSourcesCopyTheirRectangles) {
    windows->open(200, 150, 160, 120, "pattern", "영역");
    capture->setScreenSourceType(ssRegion);
    capture->setX(250);
    capture->setY(170);
    capture->setWidth(40);
    capture->setHeight(30);
    capture->Capture();
    ASSERT_EQ(capture->Bitmap().size(), QSize(40, 30));
    // The region (250,170) 40x30 lies inside the window, so every pixel is pattern with offset
    // (50,20) and nothing overrides.
    EXPECT_EQ(mismatches(capture->Bitmap(), {250, 170}, {200, 150}, [](QPoint) { return std::optional<QRgb>(); }), 0);

    capture->setScreenSourceType(ssMonitor);
    // A fresh monitor source starts at monitor 0.
    EXPECT_EQ(capture->MonitorNo(), 0);
    capture->Capture();
    // Monitor 0 covers the whole test screen.
    ASSERT_EQ(capture->Bitmap().size(), QSize(X11TestDisplay::kWidth, X11TestDisplay::kHeight));
    // Only the window's part of the screen is compared, cut out at its screen position.
    EXPECT_EQ(mismatches(capture->Bitmap().copy(200, 150, 160, 120), {200, 150}, {200, 150},
                         [](QPoint) { return std::optional<QRgb>(); }),
              0);

    // Switching sources keeps each source's own picture.
    capture->setScreenSourceType(ssRegion);
    // Back on the region source its earlier 40x30 picture is shown without a new capture.
    EXPECT_EQ(capture->Bitmap().size(), QSize(40, 30));
}

TEST_F(ScreenCaptureX11, TheSameCursorTwiceIsCachedOnceAndDrawnOnlyWhenAsked) {
    const WindowHandle area = windows->open(300, 200, 200, 150, "color=FF0000", "커서 영역");
    constexpr unsigned kHand2 = 60; // XC_hand2 of the cursor font
    // Gives only this window the hand shape, so the pointer's shape depends on whether it is over
    // the window.
    windows->command("cursor " + std::to_string(area) + " " + std::to_string(kHand2));
    // (20,20) lies outside the window at x 300..499 and y 200..349, so the pointer shows another
    // shape.
    warpPointer(*display, 20, 20);
    ASSERT_TRUE(waitUntil([&] { return services->cursor().position == QPoint(20, 20); }));

    capture->setTargetHandle(area);
    capture->Capture();
    // The cursor is sampled and cached on every capture, even with drawing switched off.
    EXPECT_EQ(capture->CursorCaptrue().CursorImages().size(), 1u) << "sampled although not drawn";
    capture->Capture();
    // The same shape again adds no entry, and the index points at the cached one.
    EXPECT_EQ(capture->CursorCaptrue().CursorImages().size(), 1u);
    EXPECT_EQ(capture->CursorCaptrue().CursorIndex(), 0);

    // (400,280) lies inside the window, so the pointer takes the hand shape.
    warpPointer(*display, 400, 280);
    ASSERT_TRUE(waitUntil([&] { return services->cursor().position == QPoint(400, 280); }));
    capture->Capture();
    ASSERT_EQ(capture->CursorCaptrue().CursorImages().size(), 2u) << "the hand is a second shape";
    EXPECT_EQ(capture->CursorCaptrue().CursorIndex(), 1);
    // The pointer is over the window, yet with drawing off every pixel stays red.
    const QImage& picture = capture->Bitmap();
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            ASSERT_EQ(picture.pixel(x, y), kRed) << "cursor drawn although switched off, at " << x << "," << y;
        }
    }

    // Drawing on with the same hand shape reuses its cached image, so the list stays at two.
    capture->setWithCursor(true);
    capture->Capture();
    EXPECT_EQ(capture->CursorCaptrue().CursorImages().size(), 2u);
    const TCursorImage& hand = *capture->CursorCaptrue().CursorImages().at(1);
    EXPECT_EQ(hand.FPosition, QPoint(400, 280));
    // Opaque cursor pixels replace the picture, transparent ones leave it as it was.
    const QPoint origin = hand.FPosition - hand.FHotSpot - QPoint(300, 200);
    int opaque = 0;
    for (int y = 0; y < hand.FPicture.height(); ++y) {
        for (int x = 0; x < hand.FPicture.width(); ++x) {
            const QPoint at = origin + QPoint(x, y);
            // Cursor pixels falling outside the window picture are not checked.
            if (!capture->Bitmap().rect().contains(at)) {
                continue;
            }
            const QRgb cursorPixel = hand.FPicture.pixel(x, y);
            // Only fully opaque and fully transparent pixels are checked; blended edge pixels are
            // left out.
            if (qAlpha(cursorPixel) == 255) {
                ++opaque;
                EXPECT_EQ(capture->Bitmap().pixel(at), cursorPixel) << x << "," << y;
            } else if (qAlpha(cursorPixel) == 0) {
                EXPECT_EQ(capture->Bitmap().pixel(at), kRed) << x << "," << y;
            }
        }
    }
    // Keeps the check from passing with a cursor that drew almost nothing.
    EXPECT_GT(opaque, 20);
}

TEST_F(ScreenCaptureX11, TitleListHoldsEachNonEmptyTitleOnceSortedWithoutCase) {
    // The titles include a duplicate "beta", two spellings of Alpha that differ only by case, a
    // hidden "Gamma", a Korean title and an empty one.
    windows->open(10, 10, 50, 40, "-", "beta");
    windows->open(70, 10, 50, 40, "-", "Alpha");
    windows->open(130, 10, 50, 40, "-", "ALPHA");
    windows->open(190, 10, 50, 40, "-", "beta");
    windows->open(250, 10, 50, 40, "hidden", "Gamma");
    windows->open(310, 10, 50, 40, "-", "업무");
    windows->open(370, 10, 50, 40, "-", "");
    const std::optional<QStringList> titles = WindowTitleList(*services);
    ASSERT_TRUE(titles);
    // Expected four: one Alpha, beta, Gamma and 업무, since the repeated, case-only and empty titles
    // drop out.
    ASSERT_EQ(titles->size(), 4) << titles->join(" | ").toStdString();
    // Lower-cased because either spelling of Alpha may be the one kept.
    EXPECT_EQ(titles->at(0).toLower(), "alpha");
    EXPECT_EQ(titles->mid(1), QStringList({"beta", "Gamma", "업무"}));

    // Each listing is taken afresh.
    windows->open(430, 10, 50, 40, "-", "Delta");
    // Sorted without case, Delta falls between beta and Gamma: alpha, beta, Delta, Gamma, 업무.
    EXPECT_EQ(WindowTitleList(*services)->at(2), "Delta");
}

// A screen that copies fine and a cursor that cannot be read.
class UnreadableCursorDesktop final : public DesktopServices {
public:
    // Every service is inert except copyScreen, monitors and primaryScreenSize, which describe one
    // 64x48 grey screen.
    QString platformName() const override { return "test"; }
    WindowHandle findWindow(const QString&) override { return 0; }
    bool enumerateWindows(const WindowVisitor&) override { return true; }
    QString windowTitle(WindowHandle) override { return {}; }
    bool isOwnWindow(WindowHandle) override { return false; }
    std::optional<ScreenRect> windowRect(WindowHandle) override { return std::nullopt; }
    WindowHandle foregroundWindow() override { return 0; }
    bool setForegroundWindow(WindowHandle) override { return false; }
    bool isMinimised(WindowHandle) override { return false; }
    bool restoreWindow(WindowHandle) override { return false; }
    // Returns a grey picture of whatever size is asked, so copying the screen always succeeds.
    std::optional<QImage> copyScreen(const ScreenRect& area) override {
        QImage grey(area.width(), area.height(), QImage::Format_RGB32);
        grey.fill(Qt::gray);
        return grey;
    }
    std::vector<MonitorInfo> monitors() override { return {{0, 0, 64, 48}}; }
    int logicalDpi() override { return 96; }
    QSize primaryScreenSize() override { return {64, 48}; }
    // Every cursor read throws; its text ends up in the capture's error message.
    CursorSample cursor() override { throw std::runtime_error("cursor unreadable"); }
    QString exeVersion(const QString&) override { return {}; }
    bool startProgram(const QString&, const QString&) override { return false; }
    bool openFolder(const QString&) override { return false; }
    bool openLink(const QString&) override { return false; }
    void sleep(int) override {}
};

// Because the cursor is sampled even when not drawn, its failure becomes a CaptureError naming the
// cursor step.
TEST(ScreenCaptureFailures, ACursorThatCannotBeReadFailsTheCaptureEvenWhenNotDrawn) {
    UnreadableCursorDesktop desktop;
    TScreenCapture capture(desktop);
    capture.setWithCursor(false);
    try {
        capture.Capture();
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.message(), "TScreenCapture.Capture (CursorCaptrue) - cursor unreadable");
    }
    // The screen copy is kept although the cursor step failed afterwards.
    EXPECT_EQ(capture.Bitmap().size(), QSize(64, 48)) << "the picture itself was taken";
}

// One rejected call: a trace name, the action that must throw, and the exact message expected.
struct FailureCase {
    const char* name;
    std::function<void(TScreenCapture&)> act;
    const char* message;
};

TEST(ScreenCaptureFailures, CarryTheirMessagesWordForWord) {
    // A desktop whose screen cannot be copied, used by the first case.
    DesktopServicesNull noScreen;
    auto services =
        DesktopServicesX11::open(QByteArray::fromStdString(X11TestDisplay::shared(WindowManager::Absent).name()));
    ASSERT_NE(services, nullptr);
    const FailureCase cases[] = {
        {"unreadable screen",
         [&](TScreenCapture&) {
             // This case ignores the given capture and builds its own on the blind desktop, so the
             // given capture keeps window source and monitor 0.
             TScreenCapture blind(noScreen);
             blind.setScreenSourceType(ssRegion);
             blind.setWidth(10);
             blind.setHeight(10);
             // Copying a 10x10 region from a screen that cannot be read must throw.
             blind.Capture();
         },
         "TScreenCapture.Capture - TScreenSource.do_Capture - DC = 0"},
        {"source type 3", [](TScreenCapture& c) { c.setScreenSourceType(static_cast<TScreenSourceType>(3)); },
         "TScreenCapture.SetScreenSourceType: 알 수 없는 타입입니다."},
        {"source type -1", [](TScreenCapture& c) { c.setScreenSourceType(static_cast<TScreenSourceType>(-1)); },
         "TScreenCapture.SetScreenSourceType: 알 수 없는 타입입니다."},
        {"monitor 1 of 1", [](TScreenCapture& c) { c.setMonitorNo(1); },
         "TScreenSourceMonitor.SetMonitorNo: 없는 모니터 번호를 지정하였습니다."},
        {"monitor -1", [](TScreenCapture& c) { c.setMonitorNo(-1); },
         "TScreenSourceMonitor.SetMonitorNo: 없는 모니터 번호를 지정하였습니다."},
    };
    // Each case starts from a fresh capture on the window source, so the checks after the catch
    // show whether a rejected call changed anything.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TScreenCapture capture(*services);
        capture.setScreenSourceType(ssWindow);
        try {
            c.act(capture);
            ADD_FAILURE() << "no error";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
        // Rejected types 3 and -1 must leave the window source in place.
        EXPECT_EQ(capture.ScreenSourceType(), ssWindow) << "the failed change stuck";
        // On this one-monitor display, 1 and -1 are both out of range, and the number must stay 0.
        EXPECT_EQ(capture.MonitorNo(), 0);
    }
}

} // namespace
} // namespace pelmo::test
