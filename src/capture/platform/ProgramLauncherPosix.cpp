#include "capture/platform/ProgramLauncher.h"

#include <QByteArray>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <spawn.h>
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

    // The child starts with default signal handling and an empty mask whatever the caller's threads
    // block, and in its own session so that it outlives the client and its terminal.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    // glibc reports a failed exec (missing file, no permission, bad format) as the return value,
    // so "started" here means the new program image is running.
    const int rc = program.contains(QLatin1Char('/'))
                       ? posix_spawn(&pid, storage.front().constData(), nullptr, &attr, argv.data(), environ)
                       : posix_spawnp(&pid, storage.front().constData(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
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
