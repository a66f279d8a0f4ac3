#pragma once

#include "chat/FtpListing.h"
#include "chat/FtpSettings.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pelmo {

/// A failed FTP step. The message names the step and the cause, never the password.
class FtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One FTP session with the file server (libcurl): passive, binary, IPv4, no proxy, remote files
/// named by bare file names in the folder where the login lands (the client never changes
/// directory). Connects when first needed and disconnects when destroyed. Not thread-safe: one
/// thread uses it from creation to destruction.
class FtpClient {
public:
    /// Called while data moves (bytes so far, expected total or 0 when unknown) and at least once
    /// a second while waiting; returning false aborts the transfer.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    explicit FtpClient(FtpSettings settings);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;
    FtpClient(FtpClient&&) = delete;
    FtpClient& operator=(FtpClient&&) = delete;

    /// Consulted during every step; returning false aborts the step with FtpError.
    void setProgress(Progress progress) { m_progress = std::move(progress); }

    /// Logs in when not logged in yet. Throws FtpError when the server cannot be reached or refuses
    /// the login.
    void ConnectFTP();
    bool connected() const { return m_connected; }

    /// Stores the local file under `remoteName`, replacing a remote file of that name. The data
    /// goes to a temporary name beside it, which is renamed to `remoteName` only once the server
    /// has it all: a cut or failed upload never leaves a partial file under `remoteName`, and its
    /// temporary file is deleted where the server still answers. Limited by the upload time-out.
    void upload(const QString& localPath, const QString& remoteName);

    /// The entries of the login folder: MLSD where the server offers it, else LIST. A listing
    /// longer than the settings' limit fails with FtpError.
    std::vector<FtpEntry> listing();

    /// Fetches `entry` into `localPath`. The data goes to a temporary file beside it, which
    /// replaces `localPath` only when the transfer is complete and carries the server's
    /// modification time; on failure `localPath` is as it was and nothing else is left behind.
    void download(const FtpEntry& entry, const QString& localPath);

private:
    struct CurlDeleter {
        void operator()(void* handle) const;
    };
    struct CommandListDeleter {
        void operator()(void* list) const;
    };

    void resetForStep();
    void perform(const char* step);
    [[noreturn]] void fail(const char* step, int result) const;
    long responseCode() const;
    QByteArray urlFor(const QString& remoteName) const;
    QString listWith(const char* command);
    /// The commands for a quote option of the coming step; valid until the next call.
    void* commandList(std::initializer_list<QString> commands);
    void putInPlace(const QString& partName, const QString& remoteName);
    void deleteQuietly(const QString& remoteName);

    FtpSettings m_settings;
    std::unique_ptr<void, CurlDeleter> m_curl;
    std::unique_ptr<void, CommandListDeleter> m_commands;
    Progress m_progress;
    bool m_connected = false;
    std::unique_ptr<char[]> m_errorBuffer;
};

} // namespace pelmo
