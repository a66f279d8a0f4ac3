#pragma once

#include "chat/FtpSettings.h"
#include "common/LogSink.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pelmo {

/// The chat's file transfers: one worker thread that runs them one at a time, in the order they
/// were asked for, so that the window never waits for the file server. Each transfer opens its
/// own session and closes it at the end. Every failure is one line in the log (never with the
/// password); the caller's flow goes on either way.
///
/// All methods may be called from any thread. Callbacks run on the worker thread.
class FileTransfer {
public:
    /// The end of one job: true when it did what it was asked.
    using Done = std::function<void(bool ok)>;
    /// Bytes received so far and the expected total (0 when unknown), at most ten times a second.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    FileTransfer(FtpSettings settings, LogSink& log);
    /// Stops the worker: the running transfer is aborted, queued jobs are dropped.
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;
    FileTransfer(FileTransfer&&) = delete;
    FileTransfer& operator=(FileTransfer&&) = delete;

    /// Uploads the file at the local path `AFileName` under its bare file name, replacing a remote
    /// file of that name.
    void FTPUpLoad(const QString& AFileName, Done done = {});

    /// Downloads the file that a chat bubble's text names ("파일:" removed, trimmed) into
    /// `downloadDir` (ending with a separator): every entry of the remote listing that is a file
    /// and whose name equals the name exactly. Names that are not bare file names are refused.
    /// `done` reports false when nothing was downloaded.
    void FTPDownLoad(const QString& ADwonFileName, const QString& downloadDir, Done done = {}, Progress progress = {});

    /// Runs `job` on the worker after every transfer asked for before it.
    void post(std::function<void()> job);

    /// Aborts the running transfer and drops the queue; `done` is not called for them. Later
    /// requests are ignored. Waits for the worker to end.
    void stop();

private:
    void workerMain();
    bool upload(const QString& localPath);
    bool download(const QString& bubbleText, const QString& downloadDir, const Progress& progress);
    void logFailure(const QString& what, const std::exception& error);

    FtpSettings m_settings;
    LogSink& m_log;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::atomic<bool> m_stopping{false};
    std::thread m_worker;
};

} // namespace pelmo
