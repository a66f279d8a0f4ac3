// One capture of a 1920×1080 work-program window, next to a memcpy of the same bytes (the floor)
// and `xwd -root -silent` of the same screen (what a user would reach for, whole process). Runs
// its own Xvfb of that size, so the figures do not depend on the caller's display.
#include "capture/TScreenCapture.h"
#include "capture/platform/DesktopServicesX11.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// Xvfb 1920×1080×24 on a display number it picks itself; stopped at exit.
struct Screen {
    Screen() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten",
                        "tcp"},
                       -1);
        close(fds[1]);
        char buffer[32] = {};
        const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n > 0) {
            // Formatted by hand: GCC 12 at -O3 misreads `":" + std::to_string(n)` (-Wrestrict).
            char text[16];
            std::snprintf(text, sizeof text, ":%d", std::atoi(buffer));
            name = text;
        }
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    Screen(Screen&&) = delete;
    Screen& operator=(Screen&&) = delete;
    ~Screen() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    pid_t server = -1;
    std::string name;
};

Screen& screen() {
    static Screen instance;
    return instance;
}

/// A mapped 1920×1080 window covering the screen, painted in one colour.
struct WorkWindow {
    WorkWindow() {
        display = XOpenDisplay(screen().name.c_str());
        if (display == nullptr) {
            return;
        }
        window = XCreateSimpleWindow(display, XDefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0x3366AA);
        XSelectInput(display, window, ExposureMask);
        XStoreName(display, window, "bench work program");
        XMapWindow(display, window);
        XEvent event{};
        do {
            XNextEvent(display, &event);
        } while (event.type != Expose);
        XSync(display, False);
    }
    WorkWindow(const WorkWindow&) = delete;
    WorkWindow& operator=(const WorkWindow&) = delete;
    WorkWindow(WorkWindow&&) = delete;
    WorkWindow& operator=(WorkWindow&&) = delete;
    ~WorkWindow() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
    Display* display = nullptr;
    Window window = 0;
};

void BM_CaptureWindow(benchmark::State& state) {
    static WorkWindow work;
    auto desktop = pelmo::DesktopServicesX11::open(QByteArray::fromStdString(screen().name));
    if (!desktop || work.display == nullptr) {
        state.SkipWithError("no X server");
        return;
    }
    pelmo::TScreenCapture capture(*desktop);
    capture.setPixelFormat(QImage::Format_RGB32);
    capture.setScreenSourceType(pelmo::ssWindow);
    capture.setWithCursor(false);
    capture.setTargetHandle(work.window);
    capture.Capture();
    if (capture.Bitmap().size() != QSize(kWidth, kHeight)) {
        state.SkipWithError("the window was not captured whole");
        return;
    }
    for (auto _ : state) {
        capture.Capture();
        benchmark::DoNotOptimize(capture.Bitmap().constBits());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_CaptureWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

void BM_MemcpySameBytes(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    std::vector<unsigned char> from(bytes, 0x5A);
    std::vector<unsigned char> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

void BM_XwdRoot(benchmark::State& state) {
    static WorkWindow work;
    const int sink = open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        const pid_t pid = spawn({"xwd", "-root", "-silent", "-display", screen().name}, sink);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("xwd failed");
            break;
        }
    }
    close(sink);
}
BENCHMARK(BM_XwdRoot)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
