// The capture sequence against a desktop whose window manager never brings the overlay to the
// front (offscreen): the sequence gives up after a bounded time, however long each request waits.
#include "overlay/CaptureSequence.h"

#include "capture/platform/DesktopServicesNull.h"
#include "overlay/OverlayView.h"

#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>

namespace pelmo::test {
namespace {

/// One work program (handle 1) showing a grey picture at the screen's origin, always in front;
/// a request to bring any other window to the front waits 300 ms and fails.
class StubbornDesktop final : public DesktopServicesNull {
public:
    static constexpr WindowHandle kWork = 1;

    WindowHandle findWindow(const QString& title) override { return title == QStringLiteral("접수") ? kWork : 7; }
    std::optional<ScreenRect> windowRect(WindowHandle) override { return ScreenRect{0, 0, 320, 240}; }
    WindowHandle foregroundWindow() override { return kWork; }
    bool setForegroundWindow(WindowHandle window) override {
        if (window == kWork) {
            return true;
        }
        ++overlayRequests;
        sleep(300);
        return false;
    }
    std::optional<QImage> copyScreen(const ScreenRect& area) override {
        QImage picture(area.width(), area.height(), QImage::Format_RGB32);
        picture.fill(qRgb(120, 130, 140));
        return picture;
    }

    std::atomic<int> overlayRequests{0};
};

TEST(CaptureSequenceTest, GivesUpBringingTheOverlayToTheFrontAfterABoundedTime) {
    QTemporaryDir dir;
    StartupInputs inputs;
    inputs.executablePath = dir.path() + "/orvane-pelmo";
    inputs.configPath = dir.path() + "/config.ini";
    auto owned = std::make_unique<StubbornDesktop>();
    StubbornDesktop& desktop = *owned;
    inputs.desktop = std::move(owned);
    ClientSession session(std::move(inputs));
    QWidget window;
    OverlayView view(window);
    CaptureSequence sequence(window, session, view);

    EXPECT_TRUE(sequence.run(QStringLiteral("접수")));
    // Rounds of 300 ms plus the 100 ms pause within about 2 s: a handful of requests, not twenty.
    EXPECT_GE(desktop.overlayRequests, 1);
    EXPECT_LE(desktop.overlayRequests, 7);
    EXPECT_TRUE(session.Log.lines().filter(QStringLiteral("the overlay did not come to the front")).size() == 1)
        << session.Log.lines().join('\n').toStdString();
}

} // namespace
} // namespace pelmo::test
