// The real client over a real work program: a box dragged with the pointer is outlined on the
// screen in the chosen colour and starts a question with the configured help server.
#include "ClientDriver.h"
#include "ScriptedPeer.h"
#include "X11TestDisplay.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

constexpr QRgb kDarkBlue = 0xFF00008B; // the colour pickers' design colour

class ClientDraw : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(launcher.install());
        QSettings(launcher.configPath(), QSettings::IniFormat).setValue("Server/Port", peer.port());
        display = &X11TestDisplay::shared(WindowManager::Absent);
        windows = std::make_unique<TestWindows>(*display);
        driver = std::make_unique<ClientDriver>(*display);
        ASSERT_NE(driver->desktop, nullptr);
    }

    void TearDown() override { ClientLauncher::stop(client); }

    void start() { ASSERT_TRUE(launcher.start(client, *display)); }

    /// The next line from the client with `request`, skipping others.
    std::optional<TQuestion> nextRequest(std::int32_t request) {
        const auto deadline = std::chrono::steady_clock::now() + kClientDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = peer.nextLine(1s);
            if (line) {
                const TQuestion q = decodeQuestion(*line);
                if (q.FRequest == request) {
                    return q;
                }
            }
        }
        return std::nullopt;
    }

    QRgb screenAt(QPoint p) const {
        const auto shot = driver->desktop->copyScreen({p.x(), p.y(), p.x() + 1, p.y() + 1});
        return shot ? shot->pixel(0, 0) : 0;
    }

    QTemporaryDir root;
    ClientLauncher launcher{root.path()};
    ScriptedPeer peer;
    X11TestDisplay* display = nullptr;
    std::unique_ptr<TestWindows> windows;
    std::unique_ptr<ClientDriver> driver;
    QProcess client;
};

TEST_F(ClientDraw, DraggedBoxIsOutlinedAndAsksTheServerForAPrivateId) {
    const WindowHandle work = windows->open(60, 50, 700, 500, "pattern", "접수");
    start();
    const ScreenRect outer = *driver->desktop->windowRect(work);
    const WindowHandle overlay = driver->waitForWindow(ClientDriver::kOverlayTitle);
    ASSERT_NE(overlay, 0U);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto at = driver->desktop->windowRect(overlay);
            // Laid out after the first capture: only then does the picture take drags.
            return at && at->left == outer.left && at->top == outer.top && at->width() == outer.width() - 15 &&
                   at->height() == outer.height() - 35;
        },
        kClientDeadline))
        << "the overlay never lay over the work program";
    ASSERT_TRUE(waitUntil([&] { return peer.acceptCount() > 0; }, kClientDeadline)) << "no connection";

    // Picture pixels are screen pixels from the overlay's top-left corner on.
    const QPoint origin(outer.left, outer.top);
    const QPoint from = origin + QPoint(100, 120);
    const QPoint to = origin + QPoint(260, 230);
    ASSERT_TRUE(driver->drag(from, to, 1));

    EXPECT_TRUE(nextRequest(rqPrivateId).has_value()) << "no rqPrivateId reached the server";
    const int midX = (from.x() + to.x()) / 2;
    const int midY = (from.y() + to.y()) / 2;
    for (const QPoint edge :
         {QPoint(from.x(), midY), QPoint(to.x(), midY), QPoint(midX, from.y()), QPoint(midX, to.y())}) {
        EXPECT_TRUE(waitUntil([&] { return screenAt(edge) == kDarkBlue; }, kClientDeadline))
            << "no outline at " << edge.x() - origin.x() << "," << edge.y() - origin.y() << ": " << std::hex
            << screenAt(edge);
    }
    EXPECT_NE(screenAt(QPoint(midX, midY)), kDarkBlue) << "the box is an outline, not filled";
}

} // namespace
} // namespace pelmo::test
