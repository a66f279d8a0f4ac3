/*
 * Tests the X11 desktop backend against a shared test display, run once without a window manager
 * and once under Openbox. Windows come from a helper driven through TestWindows. The helper opens
 * them with flags such as hidden, iconic, legacy or a fill colour, and reports their frame and
 * client geometry. The backend opens the same display, and its answers are compared with those
 * reports. Later suites use one display without a window manager for display-wide settings, and a
 * private display that is shut down mid-test to check that a lost server gives empty answers.
 */
#include "capture/platform/DesktopServicesX11.h"

#include "X11TestDisplay.h"
#include "capture/WindowTitles.h"
#include "pelmo-testwindows/TestPattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace pelmo::test {
namespace {

// Opaque colours in the 0xAARRGGBB form that QImage::pixel returns for RGB32 copies.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlack = 0xFF000000;

// Turns a width and height rectangle into the backend's edge form, where right and bottom lie one
// past the last pixel. For example, QRect(100, 120, 200, 100) becomes {100, 120, 300, 220}, unlike
// QRect::right(), which would give 299.
ScreenRect toScreenRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

class DesktopX11 : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        // The display is shared by all tests with the same parameter. Each test gets a fresh
        // backend connection and window helper, but not a fresh server.
        display = &X11TestDisplay::shared(GetParam());
        services = DesktopServicesX11::open(QByteArray::fromStdString(display->name()));
        ASSERT_NE(services, nullptr);
        windows = std::make_unique<TestWindows>(*display);
    }

    bool withWindowManager() const { return GetParam() == WindowManager::Openbox; }

    // Maps each visited window to its last title and a visit count, so tests can check both what
    // was listed and that nothing was listed twice. A failed enumeration is a test failure here.
    std::map<WindowHandle, std::pair<QString, int>> enumerateAll() {
        std::map<WindowHandle, std::pair<QString, int>> seen;
        EXPECT_TRUE(services->enumerateWindows([&](WindowHandle w, const QString& title) {
            auto& entry = seen[w];
            entry.first = title;
            ++entry.second;
            return true;
        }));
        return seen;
    }

    X11TestDisplay* display = nullptr;
    std::unique_ptr<DesktopServicesX11> services;
    std::unique_ptr<TestWindows> windows;
};

// The client leaves its own windows out of the work-program lists: picking one lays the overlay
// over itself. Windows of another process stay in.
TEST_P(DesktopX11, TellsThisProcessesWindowsFromOtherProgramsAndListsOnlyTheOthers) {
    // The other program's window is hidden, yet it must still count as another program's window
    // and appear in the title list.
    const WindowHandle other = windows->open(40, 40, 160, 90, "hidden", "남의 창");
    const OwnTitledWindow own(*display, "My own window");
    const WindowHandle mine = own.id();

    EXPECT_TRUE(services->isOwnWindow(mine));
    EXPECT_FALSE(services->isOwnWindow(other));
    // Zero names no window and is never the client's own.
    EXPECT_FALSE(services->isOwnWindow(0));
    // WindowTitleList does the filtering. The enumeration alone still visits the client's window,
    // as the last check shows.
    const auto titles = WindowTitleList(*services);
    ASSERT_TRUE(titles);
    EXPECT_TRUE(titles->contains(QStringLiteral("남의 창")));
    EXPECT_FALSE(titles->contains(QStringLiteral("My own window")));
    ASSERT_TRUE(enumerateAll().count(mine)) << "the enumeration itself still visits it";
}

TEST_P(DesktopX11, FindsTopLevelWindowsByTheirExactTitle) {
    const WindowHandle work = windows->open(40, 40, 160, 90, "", "업무 프로그램");
    const WindowHandle legacy = windows->open(240, 40, 160, 90, "legacy", "레거시 창");
    const WindowHandle hidden = windows->open(440, 40, 160, 90, "hidden", "Hidden Helper");
    const WindowHandle minimised = windows->open(640, 40, 160, 90, "iconic", "Minimised One");

    EXPECT_EQ(services->findWindow(QStringLiteral("업무 프로그램")), work);
    EXPECT_EQ(services->findWindow(QStringLiteral("레거시 창")), legacy) << "title from WM_NAME (compound text)";
    EXPECT_EQ(services->findWindow(QStringLiteral("Hidden Helper")), hidden);
    EXPECT_EQ(services->findWindow(QStringLiteral("Minimised One")), minimised);
    // Matching is exact: a prefix, a trailing space, a different case and an empty title all find
    // nothing.
    for (const char* near : {"업무", "업무 프로그램 ", "hidden helper", ""}) {
        EXPECT_EQ(services->findWindow(QString::fromUtf8(near)), 0u) << near;
    }
    EXPECT_EQ(services->windowTitle(work), QStringLiteral("업무 프로그램"));

    windows->close(work);
    // The close reaches the backend's connection later, so the test waits until the lookup no
    // longer finds the window.
    EXPECT_TRUE(waitUntil([&] { return services->findWindow(QStringLiteral("업무 프로그램")) == 0; }));
    EXPECT_EQ(services->windowTitle(work), QString());
}

TEST_P(DesktopX11, EnumeratesEveryTitledWindowOnceHiddenOnesIncluded) {
    const WindowHandle shown = windows->open(40, 40, 160, 90, "", "보이는 창");
    const WindowHandle hidden = windows->open(240, 40, 160, 90, "hidden", "숨은 창");
    const WindowHandle minimised = windows->open(440, 40, 160, 90, "iconic", "Minimised");
    const WindowHandle legacy = windows->open(640, 40, 160, 90, "legacy", "Legacy Name");
    // Untitled windows, shown or hidden, must be left out of the enumeration.
    const WindowHandle untitled = windows->open(840, 40, 160, 90, "", "");
    const WindowHandle hiddenUntitled = windows->open(840, 240, 160, 90, "hidden", "");

    const auto seen = enumerateAll();
    const std::map<WindowHandle, QString> expected{{shown, QStringLiteral("보이는 창")},
                                                   {hidden, QStringLiteral("숨은 창")},
                                                   {minimised, QStringLiteral("Minimised")},
                                                   {legacy, QStringLiteral("Legacy Name")}};
    for (const auto& [w, title] : expected) {
        ASSERT_TRUE(seen.count(w)) << title.toStdString();
        EXPECT_EQ(seen.at(w).first, title);
    }
    EXPECT_FALSE(seen.count(untitled));
    EXPECT_FALSE(seen.count(hiddenUntitled));
    for (const auto& [w, entry] : seen) {
        EXPECT_EQ(entry.second, 1) << "visited more than once: " << entry.first.toStdString();
        EXPECT_FALSE(entry.first.isEmpty());
    }
    // Only the helper's windows exist here: a window manager's own windows are not listed.
    EXPECT_EQ(seen.size(), expected.size());

    int visits = 0;
    // A callback that returns false stops the walk after its second visit, and enumerateWindows
    // then reports false.
    EXPECT_FALSE(services->enumerateWindows([&](WindowHandle, const QString&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
}

TEST_P(DesktopX11, EnumerationSurvivesWindowsClosingMeanwhile) {
    std::vector<WindowHandle> opened;
    for (int i = 0; i < 40; ++i) {
        // Every other window is hidden, so both mapped and unmapped windows are torn down during
        // the walks.
        opened.push_back(windows->open(10 * i, 300, 60, 40, i % 2 ? "hidden" : "", "Churn " + std::to_string(i)));
    }
    for (WindowHandle w : opened) {
        // The close commands are sent without waiting, so the windows vanish while the loop below
        // lists them.
        windows->commandNoWait("close " + std::to_string(w));
    }
    // Without the error trap a window destroyed between listing and reading its title ends the
    // process inside Xlib.
    int rounds = 0;
    // Runs at least three rounds, and more until the last window is gone, so that walks happen
    // during the closing and not only after it.
    while (services->findWindow(QStringLiteral("Churn 39")) != 0 || rounds < 3) {
        // enumerateAll fails the test if a walk reports failure, so windows closing mid-walk must
        // not turn into an error.
        enumerateAll();
        services->windowRect(opened.back());
        ++rounds;
    }
    EXPECT_TRUE(waitUntil([&] { return enumerateAll().empty(); }));
}

TEST_P(DesktopX11, OuterRectangleIncludesTheFrame) {
    const WindowHandle w = windows->open(100, 120, 200, 100, "", "Framed");
    const std::optional<ScreenRect> rect = services->windowRect(w);
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, toScreenRect(windows->frameGeometry(w)));
    const QRect client = windows->clientGeometry(w);
    // Under Openbox the frame adds a title bar above and borders around the client. Without a
    // window manager, the outer rectangle is exactly the requested geometry.
    if (withWindowManager()) {
        EXPECT_LT(rect->top, client.top()) << "title bar";
        EXPECT_GT(rect->width(), client.width());
    } else {
        EXPECT_EQ(*rect, (ScreenRect{100, 120, 300, 220}));
    }
}

TEST_P(DesktopX11, RectangleOfWindowLeftOfTheScreenIsNegative) {
    const WindowHandle w = windows->open(-100, 300, 300, 200, "", "Left");
    const QRect frame = windows->frameGeometry(w);
    // This must hold; otherwise the comparison below would not test negative coordinates at all.
    ASSERT_LT(frame.left(), 0) << "the window manager moved the window on screen";
    const std::optional<ScreenRect> rect = services->windowRect(w);
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, toScreenRect(frame));
}

TEST_P(DesktopX11, GoneWindowsAreReportedAsSuch) {
    const WindowHandle w = windows->open(100, 100, 100, 100, "", "Short Lived");
    windows->close(w);
    // Zero is answered like a closed window.
    EXPECT_FALSE(services->windowRect(w));
    EXPECT_FALSE(services->windowRect(0));
    EXPECT_FALSE(services->setForegroundWindow(w));
    EXPECT_FALSE(services->restoreWindow(w));
    EXPECT_FALSE(services->isMinimised(w));
}

TEST_P(DesktopX11, SwitchesTheForegroundWindow) {
    const WindowHandle first = windows->open(100, 100, 200, 150, "", "First");
    const WindowHandle second = windows->open(400, 100, 200, 150, "", "Second");
    if (withWindowManager()) {
        // Openbox focuses a new window on its own, a moment after it appears; that must not
        // overtake the requests below.
        ASSERT_TRUE(waitUntil([&] { return services->foregroundWindow() == second; }));
    }
    // Going back to first after second checks that a switch back works, not only a switch to the
    // newest window.
    for (WindowHandle w : {first, second, first}) {
        EXPECT_TRUE(services->setForegroundWindow(w));
        EXPECT_EQ(services->foregroundWindow(), w);
    }
}

// Two windows with the work program's title: the one the user used last is meant, whichever the
// window list names first.
TEST_P(DesktopX11, OfTwoWindowsWithOneTitleFindsTheActiveThenTheTopmost) {
    const WindowHandle older = windows->open(100, 100, 200, 150, "", "같은 제목");
    const WindowHandle newer = windows->open(400, 100, 200, 150, "", "같은 제목");
    const WindowHandle other = windows->open(700, 100, 200, 150, "", "다른 창");
    if (withWindowManager()) {
        ASSERT_TRUE(waitUntil([&] { return services->foregroundWindow() == other; }));
    }
    const QString title = QStringLiteral("같은 제목");
    // Setting a window to the foreground makes it the one found, whichever of the two the window
    // list names first.
    for (WindowHandle used : {newer, older, newer}) {
        ASSERT_TRUE(services->setForegroundWindow(used));
        EXPECT_EQ(services->findWindow(title), used) << "the active one";
    }
    // Another program in front: the topmost of the two, the last one used (activation raises).
    for (WindowHandle used : {older, newer, older}) {
        ASSERT_TRUE(services->setForegroundWindow(used));
        ASSERT_TRUE(services->setForegroundWindow(other));
        EXPECT_EQ(services->findWindow(title), used) << "the topmost one";
    }
    // A hidden window of the same title on top is passed over for the one on screen.
    const WindowHandle hidden = windows->open(100, 300, 200, 150, "hidden", "같은 제목");
    ASSERT_TRUE(services->setForegroundWindow(newer));
    ASSERT_TRUE(services->setForegroundWindow(other));
    EXPECT_EQ(services->findWindow(title), newer);
    windows->close(older);
    windows->close(newer);
    // Once both shown windows are gone, the hidden one is the only match left and is found.
    EXPECT_TRUE(waitUntil([&] { return services->findWindow(title) == hidden; }));
}

TEST_P(DesktopX11, RestoresAMinimisedWindow) {
    if (!withWindowManager()) {
        // Without a window manager nothing minimises; restoring a hidden window shows and focuses it.
        const WindowHandle w = windows->open(300, 200, 120, 80, "color=00FF00", "Hidden Then Shown");
        // Without a window manager, an unmapped window is not counted as minimised.
        windows->command("unmap " + std::to_string(w));
        EXPECT_FALSE(services->isMinimised(w));
        ASSERT_TRUE(services->restoreWindow(w));
        EXPECT_EQ(services->foregroundWindow(), w);
        const QRect client = windows->clientGeometry(w);
        // The green pixel shows that restoreWindow mapped the window again, not just that focus
        // moved.
        const auto copy = services->copyScreen(toScreenRect(client));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->pixel(10, 10), kGreen);
        return;
    }
    const WindowHandle started = windows->open(600, 200, 120, 80, "iconic", "Started Minimised");
    EXPECT_TRUE(services->isMinimised(started));

    const WindowHandle w = windows->open(300, 200, 120, 80, "", "Minimise Me");
    const auto before = services->windowRect(w);
    EXPECT_FALSE(services->isMinimised(w));
    windows->command("iconify " + std::to_string(w));
    // Iconifying goes through the window manager and takes effect later, so the test polls for it.
    ASSERT_TRUE(waitUntil([&] { return services->isMinimised(w); }));

    ASSERT_TRUE(services->restoreWindow(w));
    EXPECT_FALSE(services->isMinimised(w));
    EXPECT_EQ(services->foregroundWindow(), w);
    // Restoring must put the window back at the rectangle it had before it was minimised.
    EXPECT_EQ(services->windowRect(w), before);

    ASSERT_TRUE(services->restoreWindow(started));
    EXPECT_FALSE(services->isMinimised(started));
}

// Names one of the two capture routes so that SCOPED_TRACE labels failures by route.
struct CopyPath {
    const char* name;
    bool sharedMemory;
};

TEST_P(DesktopX11, ScreenCopyShowsThePixelsOnScreenWithCoveringWindows) {
    const WindowHandle w = windows->open(200, 150, 96, 64, "pattern", "Pattern");
    const QRect client = windows->clientGeometry(w);
    // A window in front of part of the pattern: a copy of the screen shows it, not what is behind.
    const QRect cover(client.left() + 50, client.top() + 30, 60, 60);
    windows->open(cover.left(), cover.top(), cover.width(), cover.height(), "color=FF0000", "Cover");
    const WindowHandle coverWindow = services->findWindow(QStringLiteral("Cover"));
    const QRect coverClient = windows->clientGeometry(coverWindow);
    // A window manager's frame around the cover also lies in front; its colours are the theme's.
    const QRect coverFrame = windows->frameGeometry(coverWindow);

    // No call in this test turns shared memory back on after disableSharedMemory, so the shared
    // memory route has to come first.
    for (const CopyPath path : {CopyPath{"shared memory", true}, CopyPath{"GetImage", false}}) {
        SCOPED_TRACE(path.name);
        if (!path.sharedMemory) {
            services->disableSharedMemory();
        }
        ASSERT_EQ(services->usesSharedMemory(), path.sharedMemory);
        const std::optional<QImage> copy = services->copyScreen(toScreenRect(client));
        ASSERT_TRUE(copy);
        ASSERT_EQ(copy->format(), QImage::Format_RGB32);
        ASSERT_EQ(copy->size(), client.size());
        int mismatches = 0;
        for (int y = 0; y < client.height(); ++y) {
            for (int x = 0; x < client.width(); ++x) {
                const QPoint onScreen(client.left() + x, client.top() + y);
                // Only the ring of the cover's frame outside its client area is skipped. Without a
                // window manager the frame equals the client, so every pixel is checked.
                if (coverFrame.contains(onScreen) && !coverClient.contains(onScreen)) {
                    continue;
                }
                // patternPixel gives the pattern's RGB at client coordinates. The alpha byte is
                // added because RGB32 pixels read back opaque.
                const QRgb expected =
                    coverClient.contains(onScreen) ? kRed : (0xFF000000u | testwindows::patternPixel(x, y));
                // All mismatches are counted, but only the first five are printed, so a broken
                // copy does not flood the log.
                if (copy->pixel(x, y) != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << copy->pixel(x, y)
                                  << " instead of " << expected;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_P(DesktopX11, ScreenCopyIsBlackOutsideTheScreen) {
    const WindowHandle w = windows->open(0, 200, 100, 100, "color=00FF00", "Green");
    const QRect client = windows->clientGeometry(w);
    const int outside = 40;
    // The area starts 40 pixels left of the screen. The copy's first 40 columns must be black, and
    // the rest must equal a copy of the on-screen part.
    const ScreenRect area{-outside, client.top(), client.left() + 50, client.top() + 50};
    const std::optional<QImage> copy = services->copyScreen(area);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->size(), QSize(area.width(), area.height()));
    const std::optional<QImage> visible = services->copyScreen({0, area.top, area.right, area.bottom});
    ASSERT_TRUE(visible);
    for (int y = 0; y < copy->height(); ++y) {
        for (int x = 0; x < outside; ++x) {
            ASSERT_EQ(copy->pixel(x, y), kBlack) << x << ", " << y;
        }
    }
    EXPECT_EQ(copy->copy(outside, 0, visible->width(), visible->height()), *visible);
    // The copy is shifted right by the 40 outside columns, so the green client's left edge sits at
    // outside + client.left() in it. Row 10 is client.top() + 10 on screen.
    EXPECT_EQ(copy->pixel(outside + client.left() + 10, 10), kGreen);

    // Beyond the right and bottom edges, and wholly outside.
    const auto corner = services->copyScreen({X11TestDisplay::kWidth - 10, X11TestDisplay::kHeight - 10,
                                              X11TestDisplay::kWidth + 10, X11TestDisplay::kHeight + 10});
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->pixel(15, 15), kBlack);
    EXPECT_EQ(corner->pixel(15, 5), kBlack);
    // An area wholly off screen still gives an all-black image of the requested size, 100 by 50.
    const auto away = services->copyScreen({-500, -500, -400, -450});
    ASSERT_TRUE(away);
    EXPECT_EQ(away->size(), QSize(100, 50));
    EXPECT_TRUE(std::all_of(reinterpret_cast<const QRgb*>(away->constBits()),
                            reinterpret_cast<const QRgb*>(away->constBits()) + 100 * 50,
                            [](QRgb p) { return p == kBlack; }));
    // A zero-width area gives no image at all, unlike an area that is merely off screen.
    EXPECT_FALSE(services->copyScreen({10, 10, 10, 20}));
}

TEST_P(DesktopX11, ReportsTheMonitorAndScreenSize) {
    // The test display has a single monitor covering the whole screen.
    const std::vector<MonitorInfo> expected{{0, 0, X11TestDisplay::kWidth, X11TestDisplay::kHeight}};
    EXPECT_EQ(services->monitors(), expected);
    EXPECT_EQ(services->primaryScreenSize(), QSize(X11TestDisplay::kWidth, X11TestDisplay::kHeight));
}

// Each instance is named after its window manager, so test names show which run failed.
INSTANTIATE_TEST_SUITE_P(X11, DesktopX11, ::testing::Values(WindowManager::Absent, WindowManager::Openbox),
                         [](const auto& instance) { return toString(instance.param); });

// ---- display-wide settings: one display is enough ---------------------------------------------

class DesktopX11Display : public ::testing::Test {
protected:
    void SetUp() override {
        display = &X11TestDisplay::shared(WindowManager::Absent);
        services = DesktopServicesX11::open(QByteArray::fromStdString(display->name()));
        ASSERT_NE(services, nullptr);
    }
    // The root resources are cleared after each test, so the shared display does not carry a scale
    // into later tests.
    void TearDown() override { setRootResources(*display, std::nullopt); }

    X11TestDisplay* display = nullptr;
    std::unique_ptr<DesktopServicesX11> services;
};

TEST_F(DesktopX11Display, ReadsTheDisplayScaleAfreshEachTime) {
    struct Case {
        std::optional<std::string> resources;
        int dpi;
    };
    // Only the Xft.dpi key counts, and it is found among other keys. A fractional value loses its
    // fraction: 108.4 gives 108. A non-number, similar but different keys, an empty property and
    // no property all give the default of 96.
    const Case cases[] = {
        {std::nullopt, 96},
        {"Xft.dpi:\t120\n", 120},
        {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
        {"Xft.dpi: 108.4\n", 108},
        {"Xft.dpi:\tlarge\n", 96},
        {"Xft.dpix:\t200\n*dpi:\t200\n", 96},
        {"", 96},
    };
    // One backend for all cases: a value cached at connection time would fail from the second on.
    for (const Case& c : cases) {
        setRootResources(*display, c.resources);
        EXPECT_EQ(services->logicalDpi(), c.dpi) << (c.resources ? *c.resources : "(no property)");
    }
}

TEST_F(DesktopX11Display, ReportsTheCursorAndKeepsItsHandleForTheSameShape) {
    TestWindows windows(*display);
    const WindowHandle w = windows.open(400, 300, 100, 100, "", "Cursor Area");
    constexpr unsigned kHand2 = 60; // XC_hand2 of the cursor font
    windows.command("cursor " + std::to_string(w) + " " + std::to_string(kHand2));

    warpPointer(*display, 50, 60);
    // The backend sees the pointer move a moment later, so the position is polled before the
    // sample is taken.
    ASSERT_TRUE(waitUntil([&] { return services->cursor().position == QPoint(50, 60); }));
    const CursorSample rootCursor = services->cursor();
    EXPECT_TRUE(rootCursor.shown);
    EXPECT_NE(rootCursor.handle, 0u);
    ASSERT_FALSE(rootCursor.picture.isNull());
    EXPECT_EQ(rootCursor.picture.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(QRect(QPoint(0, 0), rootCursor.picture.size()).contains(rootCursor.hotSpot));
    // Sampling the same shape again returns the same handle, so callers can compare handles to
    // notice a shape change.
    EXPECT_EQ(services->cursor().handle, rootCursor.handle);

    warpPointer(*display, 450, 350);
    ASSERT_TRUE(waitUntil([&] { return services->cursor().position == QPoint(450, 350); }));
    const CursorSample hand = services->cursor();
    EXPECT_TRUE(hand.shown);
    // Over the window with the hand cursor set, both the handle and the picture differ from the
    // root's.
    EXPECT_NE(hand.handle, rootCursor.handle);
    EXPECT_NE(hand.picture, rootCursor.picture);

    warpPointer(*display, 50, 60);
    ASSERT_TRUE(waitUntil([&] { return services->cursor().position == QPoint(50, 60); }));
    // Moving back over the root gives the first handle again, not a new one for the same shape.
    EXPECT_EQ(services->cursor().handle, rootCursor.handle);
}

TEST_F(DesktopX11Display, LoaderPicksTheBackendFromTheEnvironment) {
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    struct Case {
        const char* platform;
        const char* display;
        const char* expected;
    };
    const std::string good = display->name();
    // An empty choice or x11 in any case, on a display that opens, gives x11. Asking for null, a
    // display that cannot be opened or an unknown platform name gives the null backend, never a
    // null pointer.
    const Case cases[] = {
        {"", good.c_str(), "x11"},       {"x11", good.c_str(), "x11"}, {"X11", good.c_str(), "x11"},
        {"null", good.c_str(), "null"},  {"", ":4999", "null"},        {"x11", ":4999", "null"},
        {"win32", good.c_str(), "null"},
    };
    for (const Case& c : cases) {
        qputenv("PELMO_DESKTOP_PLATFORM", c.platform);
        qputenv("DISPLAY", c.display);
        const auto loaded = loadDesktopServices();
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->platformName().toStdString(), c.expected) << c.platform << " on " << c.display;
    }
    // The platform choice is removed and DISPLAY restored, so later tests load from the runner's
    // environment.
    qunsetenv("PELMO_DESKTOP_PLATFORM");
    qputenv("DISPLAY", savedDisplay);
}

TEST(DesktopX11LostServer, AnswersEmptyInsteadOfEndingTheProcess) {
    // A private display, not the shared one, because this test shuts its server down.
    auto own = X11TestDisplay::startPrivate(WindowManager::Absent);
    auto services = DesktopServicesX11::open(QByteArray::fromStdString(own->name()));
    ASSERT_NE(services, nullptr);
    WindowHandle w = 0;
    {
        TestWindows windows(*own);
        w = windows.open(10, 10, 50, 50, "", "Before");
        ASSERT_EQ(services->findWindow(QStringLiteral("Before")), w);
        ASSERT_TRUE(services->copyScreen({0, 0, 10, 10})); // leaves a shared-memory segment to release
    }
    own.reset(); // Xlib's default answer to the lost connection would be exit()
    EXPECT_FALSE(services->enumerateWindows([](WindowHandle, const QString&) { return true; }));
    EXPECT_EQ(services->findWindow(QStringLiteral("Before")), 0u);
    EXPECT_FALSE(services->windowRect(w));
    EXPECT_FALSE(services->setForegroundWindow(w));
    EXPECT_FALSE(services->copyScreen({0, 0, 10, 10}));
    // After the loss, every call gives the same empty answers as the null backend, and the scale
    // falls back to 96.
    EXPECT_EQ(services->logicalDpi(), 96);
    EXPECT_TRUE(services->windowTitle(w).isEmpty());
    EXPECT_EQ(services->foregroundWindow(), 0u);
    EXPECT_FALSE(services->isMinimised(w));
    EXPECT_FALSE(services->restoreWindow(w));
    EXPECT_TRUE(services->monitors().empty());
    EXPECT_TRUE(services->primaryScreenSize().isEmpty());
    EXPECT_FALSE(services->cursor().shown);
    services->disableSharedMemory(); // releases nothing on the server that is gone
    EXPECT_FALSE(services->usesSharedMemory());
}

} // namespace
} // namespace pelmo::test
