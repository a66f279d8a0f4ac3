#pragma once

// A real FTP server (pyftpdlib, run with the system's python3) serving a temporary folder on
// loopback for the life of the fixture.
#include "chat/FtpSettings.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pelmo::test {

class FtpTestServer {
public:
    static constexpr const char* kUser = "orvane";
    static constexpr const char* kPassword = "#wodrupa!";

    /// Starts the server; `extra` are options of ftp_test_server.py ("--no-mlsd", ...).
    explicit FtpTestServer(const QStringList& extra = {}) {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{QStringLiteral(PELMO_FTP_TEST_SERVER), "--root", m_root.path(), "--user", kUser,
                                   "--password", kPassword} +
                           extra);
        if (!m_server.waitForStarted(10000)) {
            ADD_FAILURE() << "the FTP server did not start";
            return;
        }
        while (!m_server.canReadLine() && m_server.waitForReadyRead(15000)) {
        }
        m_port = static_cast<std::uint16_t>(m_server.readLine().trimmed().toUInt());
        if (m_port == 0) {
            ADD_FAILURE() << "the FTP server reported no port: " << m_server.readAllStandardError().toStdString();
        }
    }
    ~FtpTestServer() { kill(); }
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    /// Ends the server at once, open transfers included.
    void kill() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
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
    QTemporaryDir m_root;
    QProcess m_server;
    std::uint16_t m_port = 0;
};

} // namespace pelmo::test
