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

/// The chat's file transfers, off the UI thread so that the window never waits for the file
/// server. Uploads and downloads run in two lanes, each a worker thread that runs its jobs one at
/// a time in the order they were asked for: a question's picture never waits behind a slow
/// download. Each transfer opens its own session and closes it at the end. Every failure is one
/// line in the log (never with the password); the caller's flow goes on either way.
///
/// All methods may be called from any thread. Callbacks run on the lane's worker thread.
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
    /// file of that name; a failed upload leaves the remote file as it was. Upload lane; `done`
    /// is called once, unless the transfers stop first.
    void FTPUpLoad(const QString& AFileName, Done done = {});

    /// Downloads the file that a chat bubble's text names ("파일:" removed, trimmed) into
    /// `downloadDir` (ending with a separator): every entry of the remote listing that is a file
    /// and whose name equals the name exactly. Names that are not bare file names are refused.
    /// `done` reports false when nothing was downloaded. Download lane.
    void FTPDownLoad(const QString& ADwonFileName, const QString& downloadDir, Done done = {}, Progress progress = {});

    /// Runs `job` in the upload lane, after every upload asked for before it (a picture is
    /// written there before it is uploaded).
    void post(std::function<void()> job);

    /// Aborts the running transfers and drops the queues; `done` is not called for them. Later
    /// requests are ignored. Waits for the workers to end.
    void stop();

private:
    /// One worker thread that runs its jobs one at a time, in the order they were queued.
    class Lane {
    public:
        Lane();
        ~Lane();
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;
        Lane(Lane&&) = delete;
        Lane& operator=(Lane&&) = delete;

        /// Queues `job`; ignored once the lane was stopped.
        void push(std::function<void()> job);
        /// Drops the queue and waits for the running job to end.
        void stop();

    private:
        void workerMain();

        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::deque<std::function<void()>> m_jobs;
        bool m_stopped = false;
        std::thread m_worker;
    };

    void queue(Lane& lane, std::function<void()> job);
    bool upload(const QString& localPath);
    bool download(const QString& bubbleText, const QString& downloadDir, const Progress& progress);
    void logFailure(const QString& what, const std::exception& error);

    FtpSettings m_settings;
    LogSink& m_log;
    std::atomic<bool> m_stopping{false};
    Lane m_uploads;
    Lane m_downloads;
};

} // namespace pelmo
