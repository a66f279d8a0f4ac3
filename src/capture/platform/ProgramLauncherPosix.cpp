#include "capture/platform/ProgramLauncher.h"
#include "common/PrivateFiles.h"

#include <QByteArray>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelmo {
namespace {

// The full path of `name` in PATH, or empty. Needed to tell whether a browser is installed before
// choosing its command line.
QString findInPath(const QString& name) {
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& dir : path.split(':')) {
        QString candidate = QString::fromLocal8Bit(dir.isEmpty() ? QByteArray(".") : dir) + '/' + name;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) {
            return candidate;
        }
    }
    return {};
}

} // namespace

QStringList splitParameterLine(const QString& parameters) {
    if (parameters.isEmpty()) {
        return {};
    }
    return parameters.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

bool startDetached(const QString& program, const QStringList& arguments) {
    if (program.isEmpty()) {
        return false;
    }
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    storage.push_back(program.toLocal8Bit());
    for (const QString& a : arguments) {
        storage.push_back(a.toLocal8Bit());
    }
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    // The child starts with default signal handling, an empty mask whatever the caller's threads
    // block, in its own session so that it outlives the client and its terminal, and with the
    // file-creation mask the client was started with: the client narrows its own mask, but an
    // updater or a browser makes files for the user. posix_spawn cannot set a mask, so the child is
    // forked and calls only async-signal-safe functions before exec.
    const QByteArray path = program.contains(QLatin1Char('/')) ? storage.front() : findInPath(program).toLocal8Bit();
    if (path.isEmpty()) {
        return false;
    }
    const std::optional<unsigned> userMask = startingFileCreationMask();
    std::array<int, 2> execReport{-1, -1}; // the child writes errno here when exec fails
    if (::pipe2(execReport.data(), O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(execReport[0]);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        for (const int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
            ::sigaction(sig, &defaults, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        if (userMask) {
            ::umask(static_cast<mode_t>(*userMask));
        }
        ::execve(path.constData(), argv.data(), environ);
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(execReport[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(execReport[1]);
    if (pid < 0) {
        ::close(execReport[0]);
        return false;
    }
    // Closed by a successful exec, so "started" here means the new program image is running.
    int execError = 0;
    ssize_t got = 0;
    while ((got = ::read(execReport[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(execReport[0]);
    if (got > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    // Nobody waits for the program, but it must not linger as a zombie until the client exits.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool openFolderInFileBrowser(const QString& folder) { return startDetached(QStringLiteral("xdg-open"), {folder}); }

bool openLinkInBrowserWindow(const QString& url) {
    // Chromium-family browsers and Firefox take a window size on the command line; xdg-open
    // cannot pass one, so it is only the last resort.
    static const char* const chromiumNames[] = {"chromium", "chromium-browser", "google-chrome",
                                                "google-chrome-stable"};
    for (const char* name : chromiumNames) {
        const QString browser = findInPath(QString::fromLatin1(name));
        if (!browser.isEmpty()) {
            return startDetached(browser,
                                 {QStringLiteral("--new-window"), QStringLiteral("--window-size=800,600"), url});
        }
    }
    static const char* const firefoxNames[] = {"firefox", "firefox-esr"};
    for (const char* name : firefoxNames) {
        const QString browser = findInPath(QString::fromLatin1(name));
        if (!browser.isEmpty()) {
            return startDetached(browser, {QStringLiteral("--width"), QStringLiteral("800"), QStringLiteral("--height"),
                                           QStringLiteral("600"), QStringLiteral("--new-window"), url});
        }
    }
    return startDetached(QStringLiteral("xdg-open"), {url});
}

} // namespace pelmo
