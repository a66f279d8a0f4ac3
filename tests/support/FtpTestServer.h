#pragma once

// A real FTP server (pyftpdlib, run with the system's python3) serving a temporary folder on
// loopback for the life of the fixture. Started with posix_spawn rather than QProcess: QProcess
// forks in a way ThreadSanitizer cannot follow, which shows up as races in the threaded tests.
#include "chat/FtpSettings.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelmo::test {

class FtpTestServer {
public:
    static constexpr const char* kUser = "orvane";
    static constexpr const char* kPassword = "#wodrupa!";

    /// Starts the server; `extra` are options of ftp_test_server.py ("--no-mlsd", ...).
    explicit FtpTestServer(const QStringList& extra = {}) {
        std::vector<std::string> arguments{"/usr/bin/python3", PELMO_FTP_TEST_SERVER,
                                           "--root",           m_root.path().toStdString(),
                                           "--user",           kUser,
                                           "--password",       kPassword};
        for (const QString& option : extra) {
            arguments.push_back(option.toStdString());
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_port = readPort(out[0]);
        close(out[0]);
        if (m_port == 0) {
            ADD_FAILURE() << "the FTP server reported no port";
        }
    }
    ~FtpTestServer() { kill(); }
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    /// Ends the server at once, open transfers included.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    FtpSettings settings() const {
        FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = m_port;
        s.user = QString::fromLatin1(kUser);
        s.password = QString::fromLatin1(kPassword);
        return s;
    }

    /// The folder the login lands in.
    QString root() const { return m_root.path() + QLatin1Char('/'); }

private:
    /// The first line the server prints is its port; a generous deadline covers a slow start.
    static std::uint16_t readPort(int fd) {
        std::string line;
        pollfd wait{fd, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0) {
            char buffer[64];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<size_t>(n));
        }
        return static_cast<std::uint16_t>(std::atoi(line.c_str()));
    }

    QTemporaryDir m_root;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

} // namespace pelmo::test
