#pragma once

// Starts the real client the one way every real-client test starts it: a copy of the executable
// in a folder of its own (its "User Save/", "Log/User/", ... folders land beside it), config.ini
// in a separate working folder, and a process environment that keeps it on the test's X display,
// out of the user's own folders and quiet about system libraries' leaks under LeakSanitizer.
#include "X11TestDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace pelmo::test {

/// How long the tests give the client for any one step. Generous: a test waits for the step's
/// result and goes on as soon as it is there, so a loaded machine only makes it slower.
inline constexpr std::chrono::seconds kClientDeadline{30};

class ClientLauncher {
public:
    /// The client's layout under `root`, a folder the test owns; made by install().
    explicit ClientLauncher(QString root) : m_root(std::move(root)) {}

    /// Makes bin/ (with a copy of the client), work/, data/ and tmp/ under the root. False when
    /// any of them could not be made.
    [[nodiscard]] bool install() const {
        const QDir root(m_root);
        for (const char* folder : {"bin", "work", "data", "tmp"}) {
            if (!root.mkpath(QString::fromLatin1(folder))) {
                return false;
            }
        }
        return QFile::copy(QStringLiteral(PELMO_CLIENT_PATH), executable());
    }

    QString binDir() const { return m_root + QStringLiteral("/bin"); }
    QString executable() const { return binDir() + QStringLiteral("/orvane-pelmo"); }
    QString workDir() const { return m_root + QStringLiteral("/work"); }
    QString configPath() const { return workDir() + QStringLiteral("/config.ini"); }
    QString logDir() const { return binDir() + QStringLiteral("/Log/User"); }

    /// The environment the client runs in: the test's display through the X11 desktop backend,
    /// and runtime, data and temporary folders inside the root, so that everything it leaves
    /// behind is under the root. Tests may change it before passing it to start().
    QProcessEnvironment environment(const X11TestDisplay& display) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display.name()));
        env.insert(QStringLiteral("PELMO_DESKTOP_PLATFORM"), QStringLiteral("x11"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root);
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
        // Where no config.ini lies in the working folder the client looks here, not in the
        // user's or the machine's own settings.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_root + QStringLiteral("/etc-xdg"));
        env.insert(QStringLiteral("TMPDIR"), m_root + QStringLiteral("/tmp"));
        // Leaks of system libraries (lsan-client.supp) are not the client's; its own still fail
        // the run.
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" PELMO_LSAN_SUPPRESSIONS ":print_suppressions=0"));
        return env;
    }

    /// Starts the installed client in the working folder; false when it did not start in time.
    [[nodiscard]] bool start(QProcess& client, const QProcessEnvironment& env, const QStringList& arguments = {},
                             QProcess::ProcessChannelMode errors = QProcess::ForwardedErrorChannel) const {
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(workDir());
        client.setProcessChannelMode(errors);
        client.start(executable(), arguments);
        return client.waitForStarted(static_cast<int>(std::chrono::milliseconds(kClientDeadline).count()));
    }
    [[nodiscard]] bool start(QProcess& client, const X11TestDisplay& display, const QStringList& arguments = {},
                             QProcess::ProcessChannelMode errors = QProcess::ForwardedErrorChannel) const {
        return start(client, environment(display), arguments, errors);
    }

    /// Ends a client that is still running: first through its normal shutdown, then by force.
    static void stop(QProcess& client) {
        if (client.state() == QProcess::NotRunning) {
            return;
        }
        client.terminate();
        if (!client.waitForFinished(10000)) {
            client.kill();
            client.waitForFinished(5000);
        }
    }

private:
    QString m_root;
};

} // namespace pelmo::test
