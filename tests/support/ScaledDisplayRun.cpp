#include "ScaledDisplayRun.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The XCB platform's D-Bus connection keeps a buffer until exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace pelmo::test {

int testDpi() {
    const char* value = std::getenv("PELMO_TEST_XFT_DPI");
    return value != nullptr ? std::atoi(value) : 96;
}

X11TestDisplay*& testDisplay() {
    static X11TestDisplay* display = nullptr;
    return display;
}

int runOnScaledDisplay(int argc, char** argv, int width, int height) {
    ::testing::InitGoogleTest(&argc, argv);
    const auto display = X11TestDisplay::startPrivate(WindowManager::Absent, width, height);
    testDisplay() = display.get();
    setRootResources(*display, "Xft.dpi:\t" + std::to_string(testDpi()) + "\n");
    setenv("DISPLAY", display->name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // One picture pixel is one screen pixel, as in the client.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    int result = 0;
    {
        const QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    testDisplay() = nullptr;
    return result;
}

} // namespace pelmo::test
