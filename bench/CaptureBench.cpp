// One capture of a 1920×1080 work-program window, next to a memcpy of the same bytes (the floor)
// and `xwd -root -silent` of the same screen (what a user would reach for, whole process). Runs
// its own Xvfb of that size, so the figures do not depend on the caller's display.
#include "X11TestDisplay.h"
#include "capture/TScreenCapture.h"
#include "capture/platform/DesktopServicesX11.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// This is passed to posix_spawnp so xwd inherits this process's environment, including PATH.
extern char** environ;

namespace {

using pelmo::test::TestWindows;
using pelmo::test::WindowManager;
using pelmo::test::X11TestDisplay;

// These sizes set the Xvfb screen, the window and the byte counts reported by every benchmark.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

/// Xvfb 1920×1080 with one mapped window covering it, painted in one colour; null when the server
/// could not start.
struct Screen {
    std::unique_ptr<X11TestDisplay> display;
    std::unique_ptr<TestWindows> windows;
    pelmo::WindowHandle work = 0;
};

// The function-local static is built once on first use and shared by every benchmark. Any
// exception during startup leaves all fields empty, which callers detect through display.
Screen& screen() {
    static Screen instance = [] {
        Screen s;
        try {
            s.display = X11TestDisplay::startPrivate(WindowManager::Absent, kWidth, kHeight);
            s.windows = std::make_unique<TestWindows>(*s.display);
            s.work = s.windows->open(0, 0, kWidth, kHeight, "color=3366AA", "bench work program");
        } catch (const std::exception&) {
            // Resetting drops a display that started before a later step threw, so the Screen is
            // either whole or empty.
            s = Screen{};
        }
        return s;
    }();
    return instance;
}

// Returns the child's pid, or -1 if spawning failed. A negative stdoutFd leaves stdout inherited,
// and stderr always goes to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        // posix_spawnp takes char*; the strings stay alive in argv for the whole call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // The argument vector must end with a null pointer.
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

void BM_CaptureWindow(benchmark::State& state) {
    const Screen& shown = screen();
    auto desktop =
        shown.display ? pelmo::DesktopServicesX11::open(QByteArray::fromStdString(shown.display->name())) : nullptr;
    if (!desktop) {
        state.SkipWithError("no X server");
        return;
    }
    pelmo::TScreenCapture capture(*desktop);
    capture.setPixelFormat(QImage::Format_RGB32);
    capture.setScreenSourceType(pelmo::ssWindow);
    capture.setWithCursor(false);
    capture.setTargetHandle(shown.work);
    // One untimed capture checks that the whole 1920×1080 window came back; otherwise the
    // benchmark is skipped, not timed.
    capture.Capture();
    if (capture.Bitmap().size() != QSize(kWidth, kHeight)) {
        state.SkipWithError("the window was not captured whole");
        return;
    }
    for (auto _ : state) {
        capture.Capture();
        benchmark::DoNotOptimize(capture.Bitmap().constBits());
    }
    // Each iteration counts 1920×1080×4 = 8,294,400 bytes, the same figure the memcpy benchmark
    // uses.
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
        // Without the clobber, the compiler could drop repeated copies of identical bytes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MemcpySameBytes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_XwdRoot(benchmark::State& state) {
    const Screen& shown = screen();
    if (!shown.display) {
        state.SkipWithError("no X server");
        return;
    }
    // xwd's output is discarded, so no file write is timed.
    const int sink = open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        const pid_t pid = spawn({"xwd", "-root", "-silent", "-display", shown.display->name()}, sink);
        int status = 0;
        // A spawn failure, a failed wait, an abnormal exit or a non-zero status ends the loop with
        // an error.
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
