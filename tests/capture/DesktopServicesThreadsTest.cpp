// One backend used from several threads at once, as the contract allows: the calls must be
// serialised inside it, and each thread's X errors (windows vanishing) must stay its own.
#include "X11TestDisplay.h"
#include "capture/platform/DesktopServicesX11.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelmo::test {
namespace {

TEST(DesktopX11Threads, ConcurrentCallsWhileWindowsComeAndGo) {
    X11TestDisplay& display = X11TestDisplay::shared(WindowManager::Absent);
    const auto services = DesktopServicesX11::open(QByteArray::fromStdString(display.name()));
    ASSERT_NE(services, nullptr);
    TestWindows windows(display);
    std::vector<WindowHandle> opened;
    for (int i = 0; i < 20; ++i) {
        opened.push_back(windows.open(20 * i, 100, 80, 60, "", "Thread Target " + std::to_string(i)));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> failedEnumerations{0};
    std::atomic<int> badCopies{0};
    std::thread lister([&] {
        while (!stop) {
            if (!services->enumerateWindows([](WindowHandle, const QString&) { return true; })) {
                ++failedEnumerations;
            }
            for (WindowHandle w : opened) {
                services->windowRect(w);
            }
        }
    });
    std::thread copier([&] {
        while (!stop) {
            const auto copy = services->copyScreen({0, 100, 400, 160});
            if (!copy || copy->size() != QSize(400, 60)) {
                ++badCopies;
            }
            services->cursor();
            services->logicalDpi();
        }
    });
    // Windows vanish while both threads read them.
    for (WindowHandle w : opened) {
        windows.close(w);
    }
    stop = true;
    lister.join();
    copier.join();
    EXPECT_EQ(failedEnumerations, 0);
    EXPECT_EQ(badCopies, 0);
    EXPECT_EQ(services->findWindow(QStringLiteral("Thread Target 0")), 0u);
}

} // namespace
} // namespace pelmo::test
