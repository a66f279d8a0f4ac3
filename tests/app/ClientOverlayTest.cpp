// The real client laid over a real work program window: where the overlay lands, what it shows,
// the picker when the work program is missing, and dragging the overlay.
#include "ClientDriver.h"
#include "X11TestDisplay.h"
#include "pelmo-testwindows/TestPattern.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kCornflower = 0xFF6495ED;
constexpr int kBar = 6;

QRgb patternAt(int x, int y) { return 0xFF000000u | testwindows::patternPixel(x, y); }

/// Whether a compositing manager owns the screen's compositor selection.
bool compositorRunning(const X11TestDisplay& display) {
    Display* dpy = XOpenDisplay(display.name().c_str());
    if (dpy == nullptr) {
        return false;
    }
    const bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != None;
    XCloseDisplay(dpy);
    return owned;
}

class ClientOverlay : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(launcher.install());
        // Nothing listens there: the overlay does not need the help server.
        QSettings(configPath(), QSettings::IniFormat).setValue("Server/Port", 9);
        display = &X11TestDisplay::shared(GetParam());
        windows = std::make_unique<TestWindows>(*display);
        driver = std::make_unique<ClientDriver>(*display);
        ASSERT_NE(driver->desktop, nullptr);
    }

    void TearDown() override { ClientLauncher::stop(client); }

    QString configPath() const { return launcher.configPath(); }
    QString configTarget() const {
        return QSettings(configPath(), QSettings::IniFormat).value("Target/Name").toString();
    }

    void start(const QStringList& arguments = {}) { ASSERT_TRUE(launcher.start(client, *display, arguments)); }

    /// The work program's outer rectangle once the window manager framed it: right after a window
    /// opens, its frame may not be there yet.
    ScreenRect settledOuter(WindowHandle work) {
        const bool managed = display->windowManager() == WindowManager::Openbox;
        std::optional<ScreenRect> outer;
        EXPECT_TRUE(waitUntil(
            [&] {
                const QRect frame = windows->frameGeometry(work);
                if (managed && frame == windows->clientGeometry(work)) {
                    return false; // not framed yet
                }
                outer = driver->desktop->windowRect(work);
                return outer && *outer == ScreenRect{frame.left(), frame.top(), frame.left() + frame.width(),
                                                     frame.top() + frame.height()};
            },
            kClientDeadline));
        return outer.value_or(ScreenRect{});
    }

    /// The overlay once it is on screen at `expected` (its outer rectangle).
    WindowHandle overlayAt(const ScreenRect& expected) {
        const WindowHandle overlay = driver->waitForWindow(ClientDriver::kOverlayTitle);
        EXPECT_NE(overlay, 0u) << "the overlay never appeared";
        std::optional<ScreenRect> seen;
        EXPECT_TRUE(
            waitUntil([&] { return (seen = driver->desktop->windowRect(overlay)) == expected; }, kClientDeadline))
            << "overlay at " << (seen ? seen->left : -9999) << "," << (seen ? seen->top : -9999) << " size "
            << (seen ? seen->width() : 0) << "x" << (seen ? seen->height() : 0) << ", expected " << expected.left << ","
            << expected.top << " size " << expected.width() << "x" << expected.height();
        return overlay;
    }

    void stopClient() {
        client.terminate();
        ASSERT_TRUE(client.waitForFinished(deadlineMs()));
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    }

    static int deadlineMs() { return static_cast<int>(std::chrono::milliseconds(kClientDeadline).count()); }

    QString allLogs() const {
        QString text;
        const QString dir = launcher.logDir() + "/";
        for (const QString& name : QDir(dir).entryList({"*.log"}, QDir::Files)) {
            QFile file(dir + name);
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }

    // Screen pixels in `area` that differ from `expected`; `skip` marks pixels not compared. The
    // overlay may still be painting right after it moved into place, so the screen gets a few
    // seconds to settle; the count returned is the last one seen.
    int mismatches(
        const QRect& area, const std::function<QRgb(QPoint)>& expected,
        const std::function<bool(QPoint)>& skip = [](QPoint) { return false; }) {
        int wrong = -1;
        waitUntil([&] { return (wrong = mismatchesNow(area, expected, skip)) == 0; }, kClientDeadline);
        return wrong;
    }

    int mismatchesNow(
        const QRect& area, const std::function<QRgb(QPoint)>& expected,
        const std::function<bool(QPoint)>& skip = [](QPoint) { return false; }) {
        const auto shot = driver->desktop->copyScreen(
            {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
        EXPECT_TRUE(shot);
        if (!shot) {
            return -1;
        }
        int wrong = 0;
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const QPoint p = area.topLeft() + QPoint(x, y);
                if (!skip(p) && shot->pixel(x, y) != expected(p)) {
                    ++wrong;
                }
            }
        }
        return wrong;
    }

    QTemporaryDir root;
    ClientLauncher launcher{root.path()};
    X11TestDisplay* display = nullptr;
    std::unique_ptr<TestWindows> windows;
    std::unique_ptr<ClientDriver> driver;
    QProcess client;
};

using ClientOverlayBare = ClientOverlay;
using ClientOverlayManaged = ClientOverlay;

TEST_P(ClientOverlay, LiesExactlyOverTheWorkProgramAndShowsItsPixels) {
    const WindowHandle work = windows->open(60, 50, 700, 500, "pattern", "접수");
    const ScreenRect outer = settledOuter(work);
    start();
    const QRect area = windows->clientGeometry(work);
    overlayAt({outer.left, outer.top, outer.right - 15, outer.bottom - 35});

    // Over the work program the screen shows the work program's own pixels, except where the
    // overlay draws its own parts: the blue frame bars along the top and left edges, the grip
    // below the middle, the my-question panel near the right edge and the menu column along the
    // window's right edge (the window is 15 pixels narrower than the picture).
    const int pictureWidth = outer.width();
    const QRect image1(outer.left + pictureWidth / 2 - 25, outer.bottom - 47, 50, 47);
    const QRect panel(outer.left + pictureWidth - 15 - 61 - 253, outer.top + 24, 253, 311);
    const QRect menu(outer.left + pictureWidth - 15 - 61, outer.top, 61, outer.height());
    const QRect topBar(outer.left, outer.top, pictureWidth, kBar);
    const QRect leftBar(outer.left, outer.top, kBar, outer.height());
    auto work_ = [&](QPoint p) { return patternAt(p.x() - area.left(), p.y() - area.top()); };
    const QRect clientArea(area.left(), area.top(), area.width(), area.height());
    EXPECT_EQ(mismatches(clientArea, work_,
                         [&](QPoint p) {
                             return topBar.contains(p) || leftBar.contains(p) || image1.contains(p) ||
                                    panel.contains(p) || menu.contains(p);
                         }),
              0);
    // The bars are blue, apart from their rounded ends.
    EXPECT_EQ(mismatches(QRect(topBar.left() + kBar, topBar.top(), 300, kBar), [](QPoint) { return kCornflower; }), 0);
    EXPECT_EQ(mismatches(QRect(leftBar.left(), leftBar.top() + kBar, kBar, 300), [](QPoint) { return kCornflower; }),
              0);
    stopClient();
}

TEST_P(ClientOverlayBare, StaysAtTheTopWhenTheWorkProgramReachesAboveTheScreen) {
    windows->open(-30, -20, 400, 300, "pattern", "접수");
    start();
    overlayAt({-30, 0, -30 + 400 - 15, 300 - 35});
    // The picture lies 20 pixels lower than the work program; its first rows were off screen. (The
    // my-question panel starts 71 pixels into the narrow window.)
    EXPECT_EQ(mismatches(QRect(8, 40, 30, 200), [](QPoint p) { return patternAt(p.x() + 30, p.y()); }), 0);
    EXPECT_EQ(mismatches(QRect(8, kBar, 30, 14), [](QPoint) { return kBlack; }), 0);
    stopClient();
}

TEST_P(ClientOverlayBare, AtAScaleOf125PercentTheOverlayStillLandsOnTheExactPixel) {
    setRootResources(*display, std::string("Xft.dpi:\t120\n"));
    const WindowHandle work = windows->open(90, 70, 600, 420, "pattern", "접수");
    start();
    overlayAt({90, 70, 90 + 600 - 15, 70 + 420 - 35});
    EXPECT_EQ(mismatches(QRect(100, 80, 150, 300), [](QPoint p) { return patternAt(p.x() - 90, p.y() - 70); }), 0);
    stopClient();
    setRootResources(*display, std::nullopt);
    EXPECT_TRUE(allLogs().contains("ScreenScalePercent=125")) << allLogs().toStdString();
    (void)work;
}

TEST_P(ClientOverlayManaged, AMinimisedWorkProgramIsRestoredAndCapturedAtItsRestoredSize) {
    const WindowHandle work = windows->open(120, 90, 640, 420, "pattern,iconic", "접수");
    ASSERT_TRUE(waitUntil([&] { return driver->desktop->isMinimised(work); }, kClientDeadline));
    start();
    ASSERT_TRUE(waitUntil([&] { return !driver->desktop->isMinimised(work); }, kClientDeadline));
    const WindowHandle overlay = driver->waitForWindow(ClientDriver::kOverlayTitle);
    ASSERT_NE(overlay, 0u);
    // The outer rectangle (frame included) as the client saw it once the frame settled.
    std::optional<ScreenRect> outer;
    ASSERT_TRUE(waitUntil(
        [&] {
            outer = driver->desktop->windowRect(work);
            const auto over = driver->desktop->windowRect(overlay);
            return outer && over && over->left == outer->left && over->top == std::max(outer->top, 0) &&
                   over->width() == outer->width() - 15 && over->height() == outer->height() - 35;
        },
        kClientDeadline));
    const QRect area = windows->clientGeometry(work);
    EXPECT_EQ(area.size(), QSize(640, 420));
    const QRect inside(area.left() + 10, area.top() + 10, 150, 200);
    EXPECT_EQ(mismatches(inside, [&](QPoint p) { return patternAt(p.x() - area.left(), p.y() - area.top()); }), 0);
    stopClient();
}

// The window manager pushes a newly mapped window on screen; the overlay goes back over the work
// program however far it reaches past the right or the bottom edge.
TEST_P(ClientOverlayManaged, LiesOverAWorkProgramThatReachesPastTheRightOrBottomScreenEdge) {
    const std::array<QRect, 2> places = {QRect(800, 150, 800, 450), QRect(200, 350, 600, 700)};
    for (const QRect& place : places) {
        SCOPED_TRACE(place.topLeft().x());
        const WindowHandle work = windows->open(place.x(), place.y(), place.width(), place.height(), "pattern", "접수");
        const ScreenRect outer = settledOuter(work);
        ASSERT_TRUE(outer.right > X11TestDisplay::kWidth || outer.bottom > X11TestDisplay::kHeight);
        start();
        overlayAt({outer.left, outer.top, outer.right - 15, outer.bottom - 35});
        const QRect area = windows->clientGeometry(work);
        const QRect inside(area.left() + 10, area.top() + 10, 150, 150);
        EXPECT_EQ(mismatches(inside, [&](QPoint p) { return patternAt(p.x() - area.left(), p.y() - area.top()); }), 0);
        stopClient();
        windows->close(work);
    }
}

TEST_P(ClientOverlayBare, CancelInThePickerEndsTheClientAndTheNextStartLooksForTheChoice) {
    const WindowHandle chosen = windows->open(150, 100, 500, 360, "pattern", "업무 A");
    windows->open(700, 100, 200, 100, "hidden", "숨은 업무");
    start();
    const WindowHandle picker = driver->waitForWindow(ClientDriver::kPickerTitle);
    ASSERT_NE(picker, 0u) << "no picker although no window is titled 접수";
    const auto pickerRect = driver->desktop->windowRect(picker);
    ASSERT_TRUE(pickerRect);
    EXPECT_EQ(QSize(pickerRect->width(), pickerRect->height()), QSize(385, 124));
    EXPECT_EQ(QPoint(pickerRect->left, pickerRect->top),
              QPoint((X11TestDisplay::kWidth - 385) / 2, (X11TestDisplay::kHeight - 124) / 2));

    driver->chooseInPicker(picker, "업무 A");
    EXPECT_TRUE(waitUntil([&] { return configTarget() == "업무 A"; }, kClientDeadline)) << "choice not written at once";
    ASSERT_TRUE(driver->click(driver->cancelButton(picker)));
    ASSERT_TRUE(driver->acknowledgeMessage()) << "no message box";
    ASSERT_TRUE(client.waitForFinished(deadlineMs())) << "the client did not end";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_TRUE(allLogs().contains("업무 프로그램을 찾을 수 없어, 종료 됩니다. 업무 프로그램을 먼저 실행 해 주세요."))
        << allLogs().toStdString();
    EXPECT_EQ(driver->desktop->findWindow(ClientDriver::kOverlayTitle), 0u);

    start();
    const ScreenRect outer = settledOuter(chosen);
    overlayAt({outer.left, outer.top, outer.right - 15, outer.bottom - 35});
    EXPECT_EQ(driver->desktop->findWindow(ClientDriver::kPickerTitle), 0u);
    stopClient();
}

TEST_P(ClientOverlayBare, ThePickerTakesTheTrimmedTitleAndOkLaysTheOverlayOverIt) {
    // (The helper program drops leading blanks of a title, so the blanks trail here.)
    windows->open(40, 40, 200, 100, "-", "접수 B  ");
    const WindowHandle trimmed = windows->open(300, 150, 450, 300, "pattern", "접수 B");
    start();
    const WindowHandle picker = driver->waitForWindow(ClientDriver::kPickerTitle);
    ASSERT_NE(picker, 0u);
    driver->chooseInPicker(picker, "접수 B  ");
    EXPECT_TRUE(waitUntil([&] { return configTarget() == "접수 B"; }, kClientDeadline)) << configTarget().toStdString();
    ASSERT_TRUE(driver->click(driver->okButton(picker)));
    overlayAt({300, 150, 300 + 450 - 15, 150 + 300 - 35});
    (void)trimmed;
    stopClient();
}

TEST_P(ClientOverlayBare, OkWithAWindowThatWentAwayEndsTheClientWithAMessage) {
    const WindowHandle leaving = windows->open(100, 100, 300, 200, "-", "곧 닫힐 창");
    start();
    const WindowHandle picker = driver->waitForWindow(ClientDriver::kPickerTitle);
    ASSERT_NE(picker, 0u);
    driver->chooseInPicker(picker, "곧 닫힐 창");
    ASSERT_TRUE(waitUntil([&] { return configTarget() == "곧 닫힐 창"; }, kClientDeadline));
    windows->close(leaving);
    ASSERT_TRUE(driver->click(driver->okButton(picker)));
    ASSERT_TRUE(driver->acknowledgeMessage());
    ASSERT_TRUE(client.waitForFinished(deadlineMs()));
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_TRUE(allLogs().contains("업무 프로그램 창을 맨 앞으로 가져올 수 없어, 종료 됩니다."))
        << allLogs().toStdString();
}

// A termination request while the client is still starting ends it through the normal shutdown
// as soon as the client reads it: the dialog open then closes without a word, the writer name is
// written back and the log saved.
TEST_P(ClientOverlayBare, ATerminationRequestWhileThePickerIsOpenEndsTheClientNormally) {
    windows->open(150, 100, 300, 200, "-", "업무 C");
    start({"kim"}); // one parameter: no work-program title, so the picker opens
    ASSERT_NE(driver->waitForWindow(ClientDriver::kPickerTitle), 0u);
    stopClient();
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_EQ(QSettings(configPath(), QSettings::IniFormat).value("Writer/Name").toString(), "kim");
    EXPECT_TRUE(allLogs().contains("ScreenScalePercent=")) << "no log saved";
    EXPECT_FALSE(allLogs().contains("업무 프로그램을 찾을 수 없어")) << allLogs().toStdString();
}

TEST_P(ClientOverlayBare, ATerminationRequestWhileTheClosingMessageShowsEndsTheClientNormally) {
    windows->open(150, 100, 300, 200, "-", "업무 C");
    start({"kim"});
    const WindowHandle picker = driver->waitForWindow(ClientDriver::kPickerTitle);
    ASSERT_NE(picker, 0u);
    ASSERT_TRUE(driver->click(driver->cancelButton(picker)));
    ASSERT_NE(driver->waitForWindow(ClientDriver::kMessageTitle), 0u);
    stopClient();
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_EQ(QSettings(configPath(), QSettings::IniFormat).value("Writer/Name").toString(), "kim");
    EXPECT_TRUE(allLogs().contains("업무 프로그램을 찾을 수 없어, 종료 됩니다.")) << allLogs().toStdString();
}

TEST_P(ClientOverlay, TheFrameDragsTheWindowWithTheLeftButtonThePictureWithTheRight) {
    const WindowHandle work = windows->open(100, 80, 600, 450, "pattern", "접수");
    const ScreenRect outer = settledOuter(work);
    start();
    const WindowHandle overlay = overlayAt({outer.left, outer.top, outer.right - 15, outer.bottom - 35});
    const auto position = [&] {
        const auto r = driver->desktop->windowRect(overlay);
        return r ? QPoint(r->left, r->top) : QPoint(-1, -1);
    };
    const QPoint start0 = position();

    // A left press on the picture itself does not move the window: the client handles input in
    // order, so after the frame drag that follows, the window has moved by that drag alone.
    ASSERT_TRUE(driver->drag(start0 + QPoint(100, 200), start0 + QPoint(160, 240), 1));
    ASSERT_TRUE(driver->drag(start0 + QPoint(3, 200), start0 + QPoint(43, 230), 1));
    EXPECT_TRUE(waitUntil([&] { return position() == start0 + QPoint(40, 30); }, kClientDeadline))
        << position().x() << "," << position().y();

    const QPoint start1 = position();
    // On the picture, clear of the chat panel that the box above opened (beside the box).
    ASSERT_TRUE(driver->drag(start1 + QPoint(60, 330), start1 + QPoint(10, 310), 3));
    EXPECT_TRUE(waitUntil([&] { return position() == start1 + QPoint(-50, -20); }, kClientDeadline))
        << position().x() << "," << position().y();

    // The right drag ended with its release: the pointer moving on with no button held leaves the
    // window where it is, and the next frame drag moves it by that drag alone.
    const QPoint start2 = position();
    ASSERT_TRUE(driver->xdotool({"mousemove", QString::number(start2.x() + 400), QString::number(start2.y() + 100)}));
    ASSERT_TRUE(driver->xdotool({"mousemove", QString::number(start2.x() + 450), QString::number(start2.y() + 160)}));
    ASSERT_TRUE(driver->drag(start2 + QPoint(3, 220), start2 + QPoint(33, 245), 1));
    EXPECT_TRUE(waitUntil([&] { return position() == start2 + QPoint(30, 25); }, kClientDeadline))
        << position().x() << "," << position().y();
    stopClient();
}

// Under a compositor every frame the screen shows is either the work program or the finished
// overlay over it: no frame at another size or place, no empty (white or black) window, however
// briefly. The screen is sampled from the moment the client starts until it has settled.
TEST(ClientOverlayComposited, TheFirstFrameShownIsTheFinishedOverlayAtItsPlace) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ClientLauncher launcher(root.path());
    ASSERT_TRUE(launcher.install());
    QSettings(launcher.configPath(), QSettings::IniFormat).setValue("Server/Port", 9);
    const auto display = X11TestDisplay::startPrivate(WindowManager::Openbox);
    ChildProcess compositor({"picom", "--backend", "xrender", "--no-fading-openclose"}, {"DISPLAY=" + display->name()},
                            -1, -1, true);
    ASSERT_TRUE(waitUntil([&] { return compositorRunning(*display); }, kClientDeadline)) << "picom did not start";
    TestWindows windows(*display);
    ClientDriver driver(*display);
    const WindowHandle work = windows.open(100, 80, 600, 420, "pattern", "접수");
    std::optional<ScreenRect> outer;
    ASSERT_TRUE(waitUntil(
        [&] {
            outer = driver.desktop->windowRect(work);
            return outer && windows.frameGeometry(work) != windows.clientGeometry(work);
        },
        kClientDeadline));
    outer = driver.desktop->windowRect(work);
    const ScreenRect expected{outer->left, outer->top, outer->right - 15, outer->bottom - 35};
    const QRect area = windows.clientGeometry(work);
    // Picture only: clear of the frame bars, the grip, the my-question panel and the menu column.
    const QRect probe(area.left() + 10, area.top() + 10, 200, 250);

    QProcess client;
    ASSERT_TRUE(launcher.start(client, *display));
    int framesSeen = 0;
    int wrongFrames = 0;
    std::optional<ScreenRect> wrongPlace;
    std::optional<std::chrono::steady_clock::time_point> settledAt;
    const auto deadline = std::chrono::steady_clock::now() + kClientDeadline;
    while (std::chrono::steady_clock::now() < deadline &&
           (!settledAt || std::chrono::steady_clock::now() < *settledAt + 1500ms)) {
        const WindowHandle overlay = driver.desktop->findWindow(QString::fromUtf8(ClientDriver::kOverlayTitle));
        const bool shown = overlay != 0 && isViewable(*display, overlay);
        const auto place = shown ? driver.desktop->windowRect(overlay) : std::nullopt;
        if (shown && place && *place != expected && !wrongPlace) {
            wrongPlace = place;
        }
        const auto shot = driver.desktop->copyScreen(
            {probe.left(), probe.top(), probe.left() + probe.width(), probe.top() + probe.height()});
        ASSERT_TRUE(shot);
        bool same = true;
        for (int y = 0; y < probe.height() && same; y += 3) {
            for (int x = 0; x < probe.width() && same; x += 3) {
                same = shot->pixel(x, y) == patternAt(probe.left() + x - area.left(), probe.top() + y - area.top());
            }
        }
        ++framesSeen;
        wrongFrames += same ? 0 : 1;
        if (!settledAt && shown && place == expected) {
            settledAt = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(settledAt) << "the overlay never lay over the work program";
    EXPECT_FALSE(wrongPlace) << "shown at " << wrongPlace->left << "," << wrongPlace->top << " size "
                             << wrongPlace->width() << "x" << wrongPlace->height();
    EXPECT_EQ(wrongFrames, 0) << "of " << framesSeen << " screens sampled";
    ClientLauncher::stop(client);
}

/// One object a screen reader sees in the client (atspi_probe.py's line).
struct Accessible {
    QString role;
    QString name;
    QString labelledBy;
    QRect extents;
    bool focused = false;
};

/// The client's window and its controls as seen over AT-SPI, on a session bus of its own that
/// starts the accessibility bus on demand, as a desktop session does.
class ClientKeyboard : public ClientOverlay {
protected:
    void SetUp() override {
        ClientOverlay::SetUp();
        bus.setProgram("dbus-daemon");
        bus.setArguments({"--session", "--nofork", "--print-address=1"});
        bus.start();
        ASSERT_TRUE(bus.waitForStarted(deadlineMs()));
        ASSERT_TRUE(waitUntil([&] { return bus.canReadLine() || bus.waitForReadyRead(100); }, kClientDeadline));
        busAddress = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(busAddress.isEmpty());
    }

    void TearDown() override {
        ClientOverlay::TearDown();
        bus.terminate();
        bus.waitForFinished(5000);
    }

    void startAccessible() {
        QProcessEnvironment env = launcher.environment(*display);
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        ASSERT_TRUE(launcher.start(client, env));
    }

    std::vector<Accessible> probe() {
        QProcess python;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        env.insert("DISPLAY", QString::fromStdString(display->name()));
        python.setProcessEnvironment(env);
        python.start("/usr/bin/python3", {PELMO_ATSPI_PROBE, QString::number(client.processId()), "30"});
        EXPECT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        std::vector<Accessible> found;
        for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (!o.isEmpty()) {
                found.push_back({o["role"].toString(), o["name"].toString(), o["labelledBy"].toString(),
                                 QRect(o["x"].toInt(), o["y"].toInt(), o["width"].toInt(), o["height"].toInt()),
                                 o["focused"].toBool()});
            }
        }
        return found;
    }

    /// The object holding the keyboard focus: the innermost of those that say they have it.
    std::optional<Accessible> focusedControl() {
        std::optional<Accessible> innermost;
        for (const Accessible& a : probe()) {
            if (a.focused) {
                innermost = a;
            }
        }
        return innermost;
    }

    bool stillRunning() { return !client.waitForFinished(3000); }

    QProcess bus;
    QString busAddress;
};

// Every button, field and list a screen reader meets carries a name (a combo box's name is its
// value on this desktop; its caption reaches the reader as its label).
TEST_P(ClientKeyboard, EveryControlHasAnAccessibleName) {
    const WindowHandle work = windows->open(60, 50, 700, 500, "pattern", "접수");
    const ScreenRect outer = settledOuter(work);
    startAccessible();
    overlayAt({outer.left, outer.top, outer.right - 15, outer.bottom - 35});
    const std::vector<Accessible> seen = probe();
    QStringList names;
    int controls = 0;
    for (const Accessible& a : seen) {
        if (a.role == "push button" || a.role == "toggle button" || a.role == "check box" || a.role == "text" ||
            a.role == "combo box" || a.role == "list" || a.role == "spin button") {
            ++controls;
            EXPECT_FALSE(a.name.isEmpty()) << a.role.toStdString() << " at " << a.extents.x() << "," << a.extents.y();
            names << (a.role == "combo box" ? a.labelledBy : a.name);
        }
    }
    EXPECT_GE(controls, 14);
    for (const char* expected : {"닫기", "메뉴", "내 질문", "화면 지식", "FAQ", "나의 질문", "긴급 공지", "HELP",
                                 "작성자", "업무 프로그램", "색상", "모서리", "대쉬", "굵기"}) {
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected << " in " << names.join("|").toStdString();
    }
    stopClient();
}

// A sent message leaves the field empty; a Tab (either way) and a Space from there must not close
// the client.
TEST_P(ClientKeyboard, TabAndSpaceFromTheEmptyMessageFieldDoNotClose) {
    const WindowHandle work = windows->open(60, 50, 700, 500, "pattern", "접수");
    const ScreenRect outer = settledOuter(work);
    startAccessible();
    overlayAt({outer.left, outer.top, outer.right - 15, outer.bottom - 35});
    const QPoint origin(outer.left, outer.top);
    ASSERT_TRUE(driver->drag(origin + QPoint(40, 60), origin + QPoint(200, 100), 1));
    for (const char* away : {"Tab", "shift+Tab"}) {
        SCOPED_TRACE(away);
        // A Space may have put the panel away in the pass before: hovering the box brings it back.
        ASSERT_TRUE(
            driver->xdotool({"mousemove", QString::number(origin.x() + 120), QString::number(origin.y() + 80)}));
        std::optional<Accessible> field;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const Accessible& a : probe()) {
                    if (a.role == "text" && a.extents.width() > 0) {
                        field = a; // the my-question panel closed when the box was drawn
                    }
                }
                return field.has_value();
            },
            kClientDeadline))
            << "no message field";
        ASSERT_TRUE(driver->click(field->extents.center()));
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto focused = focusedControl();
                return focused && focused->role == "text";
            },
            kClientDeadline));
        ASSERT_TRUE(driver->xdotool({"key", away}));
        std::optional<Accessible> next;
        ASSERT_TRUE(waitUntil([&] { return (next = focusedControl()) && next->role != "text"; }, kClientDeadline));
        EXPECT_NE(next->name, "닫기") << "the close button is one key from the field";
        ASSERT_TRUE(driver->xdotool({"key", "space"}));
        ASSERT_TRUE(stillRunning()) << "the client closed";
    }
    stopClient();
}

INSTANTIATE_TEST_SUITE_P(WithWindowManager, ClientKeyboard, ::testing::Values(WindowManager::Openbox),
                         [](const auto& param) { return toString(param.param); });

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, ClientOverlay,
                         ::testing::Values(WindowManager::Absent, WindowManager::Openbox),
                         [](const auto& param) { return toString(param.param); });
INSTANTIATE_TEST_SUITE_P(WithoutWindowManager, ClientOverlayBare, ::testing::Values(WindowManager::Absent),
                         [](const auto& param) { return toString(param.param); });
INSTANTIATE_TEST_SUITE_P(WithWindowManager, ClientOverlayManaged, ::testing::Values(WindowManager::Openbox),
                         [](const auto& param) { return toString(param.param); });

} // namespace
} // namespace pelmo::test
