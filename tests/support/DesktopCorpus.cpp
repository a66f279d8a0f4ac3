/*
 * Builds the desktop pictures that template-matching tests search, and the fragment cases cut from
 * them. Each photograph starts its own Xvfb display and launches a fixed set of X programs in a
 * temporary folder that holds a generated ledger text. It waits until enough windows are viewable
 * and the root picture stays unchanged over several polls, then returns that picture as a BGR
 * image. makeDesktopCase cuts fragments labelled present, altered, absent, repeated or flat, in a
 * fixed rotation driven by a seeded generator, so the same pictures and seed give the same
 * fragments. Program and Screen own the child processes and the display connection, and their
 * destructors end and reap them when a photograph returns or throws.
 */
#include "DesktopCorpus.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test process's own environment, copied into each child so that only the entries passed in
// are overridden.
extern char** environ;

namespace pelmo::corpus {
namespace {

using Clock = std::chrono::steady_clock;

// A started program, ended (SIGTERM, then SIGKILL) and reaped when the object goes. It also ends
// with the test process, so a crashed test leaves no server behind.
class Program {
public:
    // An entry passed in replaces an inherited one with the same name, the text before '=', and is
    // then appended. The strings are copied before fork, so the char* arrays point into storage
    // that lasts until execvpe.
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int stdoutFd = -1,
            const std::string& folder = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& extra) {
                return extra.substr(0, extra.find('=')) == name;
            });
            if (!replaced) {
                env.push_back(entry);
            }
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        std::vector<char*> envp;
        for (std::string& a : args) {
            argp.push_back(a.data());
        }
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        // Opened before fork so the child only has to dup2 it. O_CLOEXEC keeps the descriptor out
        // of the started program, while the dup2 copies on 0, 1 and 2 do not carry the flag.
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // The parent-death signal is set first and the parent checked after. If the test
            // process died between fork and prctl, the signal would never come, so the child quits
            // at once instead.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) {
                _exit(127);
            }
            dup2(devNull, STDIN_FILENO);
            // Only stdout can be redirected, which Screen uses to read the display number; stdin
            // and stderr go to /dev/null.
            dup2(stdoutFd >= 0 ? stdoutFd : devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            // A failed chdir or exec ends the child with 127 instead of letting the forked copy of
            // the test run on.
            if (!folder.empty() && chdir(folder.c_str()) != 0) {
                _exit(127);
            }
            execvpe(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        // The child's copy of /dev/null is closed before the fork result is checked, so a failed
        // fork does not keep the descriptor open.
        if (devNull >= 0) {
            close(devNull);
        }
        if (m_pid < 0) {
            throw std::runtime_error("fork failed");
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    Program(Program&&) = delete;
    Program& operator=(Program&&) = delete;
    // SIGTERM comes first, then up to 200 polls 5 ms apart, about one second, before SIGKILL and a
    // blocking wait. The child is reaped here unless running already did it.
    ~Program() {
        if (m_exited) {
            return;
        }
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }

    /// False once the program has ended (it is reaped then).
    bool running() {
        if (m_exited) {
            return false;
        }
        // A reaped pid must not be waited on or signalled again, so m_exited records it and the
        // destructor returns early.
        m_exited = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        return !m_exited;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
};

// Xvfb on the first free display, which it chooses and announces itself (-displayfd).
class Screen {
public:
    // Xvfb writes the display number it picked, ended by a newline, to its fd 1, which is the
    // pipe's write end. The parent then closes its own copy of that end, so read sees end of file
    // if Xvfb exits.
    Screen(int width, int height) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
        m_server = std::make_unique<Program>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", size,
                                                                      "-nolisten", "tcp", "-br", "-noreset"},
                                             std::vector<std::string>{}, fds[1]);
        close(fds[1]);
        std::string number;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // Reads in 100 ms polls until a newline arrives, end of file or an error occurs, or 20
        // seconds pass; a number without its newline counts as a failed start.
        while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char chunk[32];
                const ssize_t n = read(fds[0], chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                number.append(chunk, static_cast<size_t>(n));
            }
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            throw std::runtime_error("Xvfb did not start");
        }
        // Formatted rather than concatenated: GCC 12 at -O3 misreads `":" + string` (-Wrestrict).
        m_name = number.substr(0, number.find('\n'));
        // Prefixes the colon, so a number 5 becomes the display name ":5".
        m_name.insert(0, 1, ':');
        // If the connection fails, the throw destroys the already built m_server, which ends Xvfb.
        m_display.reset(XOpenDisplay(m_name.c_str()));
        if (!m_display) {
            throw std::runtime_error("cannot connect to " + m_name);
        }
    }

    const std::string& name() const { return m_name; }
    Display* display() const { return m_display.get(); }

private:
    std::unique_ptr<Program> m_server;
    std::string m_name;
    // Declared after m_server, so it is destroyed first: the display connection closes before Xvfb
    // is ended.
    std::unique_ptr<Display, int (*)(Display*)> m_display{nullptr, &XCloseDisplay};
};

// Counts the root's direct children that are viewable. A failed XQueryTree counts as none, which
// keeps the settle loop waiting.
int mappedTopLevels(Display* display) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, XDefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    int mapped = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
            ++mapped;
        }
    }
    XFree(children);
    return mapped;
}

// XDestroyImage is a macro, so it cannot be named as a deleter itself.
struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// Only a 32-bit ZPixmap with red in the high mask and blue in the low byte is accepted; its rows
// are read as four-channel BGRX using the image's own stride.
cv::Mat grabRoot(Display* display, int width, int height) {
    const std::unique_ptr<XImage, ImageDeleter> image(XGetImage(display, XDefaultRootWindow(display), 0, 0,
                                                                static_cast<unsigned>(width),
                                                                static_cast<unsigned>(height), AllPlanes, ZPixmap));
    if (!image || image->bits_per_pixel != 32 || image->red_mask != 0xFF0000 || image->blue_mask != 0xFF) {
        throw std::runtime_error("unexpected root picture format");
    }
    // The Mat wraps the XImage buffer without copying it. cvtColor writes a new buffer, so the
    // returned picture outlives the XImage.
    const cv::Mat bgrx(height, width, CV_8UC4, image->data, static_cast<size_t>(image->bytes_per_line));
    cv::Mat bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// A ledger for the terminal and the editor: fixed columns of numbers and words, as a business
// program's text screens show. The variant changes every seventh line's amount.
std::string ledger(int variant) {
    static const char* const kNames[] = {"Kim Mina",  "Lee Joon",  "Park Hana", "Choi Woo",  "Jung Sora",
                                         "Kang Taeo", "Yoon Sein", "Han Jisoo", "Oh Daehan", "Seo Yuri"};
    static const char* const kStates[] = {"open", "paid", "held", "closed"};
    std::string text = "No.   Date        Customer     Account      Amount     State\n";
    for (int i = 1; i <= 60; ++i) {
        char line[128];
        const int amount = (i * 7919) % 900000 + 1000 + (variant != 0 && i % 7 == 3 ? 4210 : 0);
        std::snprintf(line, sizeof line, "%04d  2024-%02d-%02d  %-11s  %06d-%02d  %9d  %s\n", i, 1 + i % 12,
                      1 + (i * 5) % 28, kNames[i % 10], (i * 104729) % 1000000, i % 97, amount, kStates[i % 4]);
        text += line;
    }
    return text;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelmo-desktop-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so after it returns, pattern names the created
        // folder.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    // Removes the folder with everything in it. Errors are ignored so the destructor cannot throw.
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
};

std::string geometry(int x, int y) {
    char text[32];
    std::snprintf(text, sizeof text, "+%d+%d", x, y);
    return text;
}
// Size and offset together, as WIDTHxHEIGHT+x+y.
std::string geometry(int width, int height, int x, int y) {
    return std::to_string(width) + "x" + std::to_string(height) + geometry(x, y);
}

// The programs of a desktop, started in the folder that holds the ledger, so that its name on
// screen is the same in every run. Places are chosen on the logical desktop (the screen divided by
// the scale) and multiplied for the Athena programs; the Qt form is placed by Qt's own scaling.
std::vector<Launch> programs(const Desktop& desktop) {
    const std::string ledgerFile = "ledger.txt";
    const double s = desktop.scalePercent / 100.0;
    // For 2400x1350 at 125% the logical desktop is 1920x1080, so the layout matches the 100% one
    // before px scales it.
    const int logicalWidth = static_cast<int>(std::lround(desktop.width / s));
    const int logicalHeight = static_cast<int>(std::lround(desktop.height / s));
    const auto px = [s](int v) { return static_cast<int>(std::lround(v * s)); };
    // The xterm font scales with the desktop: 9 points at 100%, 11.25 at 125%.
    const std::string fontSize = std::to_string(9.0 * s);
    std::vector<Launch> out;
    if (desktop.set == ProgramSet::Work) {
        // The Qt form takes 52% by 64% of the logical desktop at its top-left corner, 998x691 on
        // 1920x1080. Most other windows are placed from its right or bottom edge.
        const int formWidth = logicalWidth * 52 / 100;
        const int formHeight = logicalHeight * 64 / 100;
        // The form gets position, size and variant as arguments and its scaling from the
        // environment, so these values are not passed through px.
        out.push_back({{PELMO_WIDGETGALLERY_PATH, "0", "0", std::to_string(formWidth), std::to_string(formHeight),
                        std::to_string(desktop.variant)},
                       {"QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=" + std::to_string(s), "QT_ENABLE_HIGHDPI_SCALING=0"}});
        out.push_back({{"xcalc", "-geometry", geometry(px(formWidth + 10), 0)}, {}});
        out.push_back({{"xeyes", "-geometry", geometry(px(180), px(180), px(logicalWidth - 200), px(20))}, {}});
        // -hold keeps the terminal window open after cat ends; without it the program would exit
        // and the photograph would fail as ended early.
        out.push_back({{"xterm", "-fa", "DejaVu Sans Mono", "-fs", fontSize, "-geometry",
                        "64x26" + geometry(px(formWidth + 200), px(300)), "-hold", "-e", "cat", ledgerFile},
                       {}});
        out.push_back({{"xfontsel", "-geometry", geometry(px(formWidth - 20), px(160), 0, px(formHeight + 10))}, {}});
        out.push_back({{"xedit", "-geometry",
                        geometry(px(logicalWidth - formWidth - 10), px(logicalHeight - formHeight - 20), px(formWidth),
                                 px(formHeight + 10)),
                        ledgerFile},
                       {}});
    } else {
        // The Other set has no program of the Work set, and its picture supplies the absent
        // fragments.
        out.push_back({{"xgc", "-geometry", geometry(0, 0)}, {}});
        out.push_back({{"xmessage", "-geometry", geometry(px(900), px(40)), "-buttons", "Accept,Decline,Retry,Help",
                        "The record was changed by another user.\nReload it now?"},
                       {}});
        out.push_back({{"xlogo", "-geometry", geometry(px(260), px(260), px(900), px(300))}, {}});
        out.push_back({{"xman", "-geometry", geometry(px(1300), px(60))}, {}});
    }
    return out;
}

} // namespace

// The TempDir is declared first, so the folder outlives the programs and the screen, which are
// destroyed before it.
cv::Mat photographDesktop(const Desktop& desktop) {
    const TempDir folder;
    // The ledger is written before any program starts, since xterm and xedit open it by its
    // relative name in this folder.
    std::ofstream(folder.path() / "ledger.txt") << ledger(desktop.variant);
    Screen screen(desktop.width, desktop.height);
    const std::vector<Launch> launches = programs(desktop);
    std::vector<std::unique_ptr<Program>> running;
    for (const Launch& launch : launches) {
        std::vector<std::string> environment = launch.environment;
        environment.push_back("DISPLAY=" + screen.name());
        running.push_back(std::make_unique<Program>(launch.argv, environment, -1, folder.path().string()));
    }
    // Settled: every program shows its window and the picture stayed the same over several polls.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    cv::Mat previous;
    int unchanged = 0;
    while (Clock::now() < deadline) {
        for (const auto& program : running) {
            // A program that exits fails the photograph at once instead of waiting out the minute.
            if (!program->running()) {
                throw std::runtime_error("a desktop program ended early");
            }
        }
        // Grabs begin only once at least as many windows are viewable as programs were started.
        // After a first grab, five equal ones in a row, about 100 ms apart, return the last.
        if (mappedTopLevels(screen.display()) >= static_cast<int>(launches.size())) {
            cv::Mat picture = grabRoot(screen.display(), desktop.width, desktop.height);
            // A zero NORM_INF distance means every channel of every pixel is equal.
            const bool same = !previous.empty() && cv::norm(picture, previous, cv::NORM_INF) == 0;
            unchanged = same ? unchanged + 1 : 0;
            if (unchanged >= 5) {
                return picture;
            }
            previous = std::move(picture);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the desktop did not settle");
}

// The variant pictures differ from their bases through the ledger amounts and the form's variant
// argument, and altered fragments are searched for in those differences.
DesktopPictures DesktopPictures::photograph() {
    DesktopPictures p;
    p.work1920 = photographDesktop({1920, 1080, 100, ProgramSet::Work, 0});
    p.work1920Variant = photographDesktop({1920, 1080, 100, ProgramSet::Work, 1});
    p.work2560 = photographDesktop({2560, 1440, 100, ProgramSet::Work, 0});
    p.work2560Variant = photographDesktop({2560, 1440, 100, ProgramSet::Work, 1});
    p.work125 = photographDesktop({2400, 1350, 125, ProgramSet::Work, 0});
    p.other1920 = photographDesktop({1920, 1080, 100, ProgramSet::Other, 0});
    return p;
}

namespace {

// True when fewer than half the pixels have a nonzero grey value, so the cut mostly shows the
// black root behind the windows.
bool mostlyBlack(const cv::Mat& cut) {
    cv::Mat grey;
    cv::cvtColor(cut, grey, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(grey) * 2 < static_cast<int>(grey.total());
}

// Flat means a standard deviation of zero in all three channels, so every pixel has the same
// colour.
bool flat(const cv::Mat& cut) {
    cv::Scalar mean;
    cv::Scalar stddev;
    cv::meanStdDev(cut, mean, stddev);
    return stddev[0] == 0 && stddev[1] == 0 && stddev[2] == 0;
}

} // namespace

Case makeDesktopCase(const cv::Mat& capture, int scalePercent, const cv::Mat& base, const cv::Mat& variant,
                     const cv::Mat& other, unsigned seed, int count) {
    Case out;
    out.capture = capture;
    out.scalePercent = scalePercent;
    // The generator is seeded once and drawn from in a fixed order, so the same pictures and seed
    // give the same fragments.
    std::mt19937 rng(seed);
    const cv::Size sizes[] = {{30, 20},  {48, 24},   {80, 40},  {120, 30},  {150, 100},
                              {200, 60}, {260, 180}, {309, 24}, {400, 300}, {64, 64}};
    const auto place = [&](const cv::Mat& from, cv::Size size) {
        // x is drawn from 0 to cols minus width, inclusive, and y likewise, so the cut lies inside
        // from.
        const int x = static_cast<int>(rng() % static_cast<unsigned>(from.cols - size.width + 1));
        const int y = static_cast<int>(rng() % static_cast<unsigned>(from.rows - size.height + 1));
        return cv::Rect(cv::Point(x, y), size);
    };
    // A cut showing some window: most of it is not the black desktop behind the windows.
    const auto windowCut = [&](const cv::Mat& from, cv::Size size) {
        // After 200 rejected tries the last place is returned as it is, so a picture with little
        // window content cannot keep this loop running.
        for (int attempt = 0;; ++attempt) {
            const cv::Rect at = place(from, size);
            if (attempt >= 200 || (!mostlyBlack(from(at)) && !flat(from(at)))) {
                return at;
            }
        }
    };
    // Kinds repeat every ten fragments, so that a short list holds each of them; sizes shift by
    // one every ten, so that no kind keeps one size. Per hundred: 40 present, 20 altered,
    // 25 absent, 10 repeated, 5 flat.
    for (int i = 0; i < count; ++i) {
        // Sizes go by (i*7 + i/10) % 10: fragment 0 gets size 0, fragment 1 size 7, and fragment
        // 10 size 1, so each slot moves to the next size every ten fragments.
        const cv::Size size = sizes[(i * 7 + i / 10) % 10];
        // Slot 9 is flat only in even tens and absent in odd ones. This gives the 5 flat and 25
        // absent per hundred.
        const int slot = i % 10 == 9 && (i / 10) % 2 == 1 ? 3 : i % 10;
        Fragment f;
        switch (slot) {
        case 4: {
            // Every third field row of the Qt form is the same empty "Amount" field.
            f.kind = "repeated";
            // The anchor is one of two rows of the form, y 106 or 202. The rectangle is clipped to
            // the picture, so the template can come out smaller than the size asked for.
            const cv::Point anchor(6, 106 + 96 * static_cast<int>(rng() % 2));
            f.templ = base(cv::Rect(anchor, size) & cv::Rect(0, 0, base.cols, base.rows)).clone();
            break;
        }
        case 1:
        case 6: {
            // Text changed between two runs of the same programs; where the cut shows no change,
            // a painted patch stands in for one.
            f.kind = "altered";
            cv::Rect at = windowCut(variant, size);
            // Up to 40 more tries for a cut where variant and base differ in at least one pixel.
            for (int attempt = 0; attempt < 40 && cv::norm(variant(at), base(at), cv::NORM_INF) == 0; ++attempt) {
                at = windowCut(variant, size);
            }
            f.templ = variant(at).clone();
            // The patch is painted only on the cloned template, at least 2 by 2; for a 30x20 size
            // it is 3 wide and 2 high at 10,6.
            if (cv::norm(variant(at), base(at), cv::NORM_INF) == 0) {
                const cv::Rect patch(size.width / 3, size.height / 3, std::max(2, size.width / 10),
                                     std::max(2, size.height / 8));
                cv::rectangle(f.templ, patch, cv::Scalar(30, 30, 200), cv::FILLED);
            }
            break;
        }
        case 3:
        case 7:
            f.kind = "absent";
            f.templ = other(windowCut(other, size)).clone();
            break;
        case 9: {
            f.kind = "flat";
            cv::Rect at = place(base, size);
            // Up to 400 random places for a flat cut; if none is found, a pure white block of the
            // same size is used instead.
            for (int attempt = 0; attempt < 400 && !flat(base(at)); ++attempt) {
                at = place(base, size);
            }
            f.templ = flat(base(at)) ? base(at).clone() : cv::Mat(size, CV_8UC3, cv::Scalar(255, 255, 255));
            break;
        }
        default:
            f.kind = "present";
            f.templ = base(windowCut(base, size)).clone();
            break;
        }
        out.fragments.push_back(std::move(f));
    }
    return out;
}

// The 125% case uses the 1920 base, variant and other pictures as its sources, while its capture
// is the 125% photograph; each case has its own seed.
std::vector<Case> desktopCases(const DesktopPictures& pictures, int count) {
    return {
        makeDesktopCase(pictures.work1920, 100, pictures.work1920, pictures.work1920Variant, pictures.other1920, 1920,
                        count),
        makeDesktopCase(pictures.work2560, 100, pictures.work2560, pictures.work2560Variant, pictures.other1920, 2560,
                        count),
        makeDesktopCase(pictures.work125, 125, pictures.work1920, pictures.work1920Variant, pictures.other1920, 125,
                        count),
    };
}

} // namespace pelmo::corpus
