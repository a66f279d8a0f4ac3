/*
 * Runs the chat's uploads and downloads on two worker lanes, so callers never block on the file
 * server. FTPUpLoad, FTPDownLoad and post go through queue, which drops work once stopping and
 * logs any exception a job throws. Each Lane drains a mutex-guarded deque on its one thread, in
 * order. The atomic m_stopping ends the work: progress callbacks return false on it to abort the
 * running transfer, and done is skipped once it is set.
 */
#include "chat/FileTransfer.h"

#include "chat/BubbleText.h"
#include "chat/FtpClient.h"
#include "chat/FtpListing.h"

#include <QFileInfo>

#include <chrono>

namespace pelmo {

namespace {

// A name as the log shows it: control characters (a line break would forge a log line of its
// own, an escape sequence would reach the terminal that shows the log) as \uXXXX.
QString nameForLog(const QString& name) {
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph) {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

// The thread starts here; the mutex, condition variable and queue are declared before m_worker, so
// they exist before it runs.
FileTransfer::Lane::Lane() : m_worker([this] { workerMain(); }) {}

FileTransfer::Lane::~Lane() { stop(); }

void FileTransfer::Lane::push(std::function<void()> job) {
    {
        const std::lock_guard lock(m_mutex);
        // A job pushed after stop is dropped silently.
        if (m_stopped) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void FileTransfer::Lane::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    // A lane stopped from its own worker thread does not join itself.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) {
        m_worker.join();
    }
}

void FileTransfer::Lane::workerMain() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            // The predicate guards against spurious wake-ups; a stop wins over any queued job.
            m_wake.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
            if (m_stopped) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs outside the lock, so push and stop are not held up by a long transfer.
        job();
    }
}

FileTransfer::FileTransfer(FtpSettings settings, LogSink& log) : m_settings(std::move(settings)), m_log(log) {}

FileTransfer::~FileTransfer() { stop(); }

void FileTransfer::stop() {
    // Set first: the running transfers of both lanes see it and abort.
    m_stopping = true;
    m_uploads.stop();
    m_downloads.stop();
}

void FileTransfer::queue(Lane& lane, std::function<void()> job) {
    // Requests after stop never reach a lane.
    if (m_stopping) {
        return;
    }
    // The wrapper keeps an exception from escaping onto the worker thread, which would end the
    // process; it becomes a log line and the lane goes on.
    lane.push([this, job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& error) {
            logFailure(QStringLiteral("a transfer step"), error);
        }
    });
}

void FileTransfer::post(std::function<void()> job) { queue(m_uploads, std::move(job)); }

void FileTransfer::FTPUpLoad(const QString& AFileName, Done done) {
    queue(m_uploads, [this, AFileName, done = std::move(done)] {
        const bool ok = upload(AFileName);
        if (done && !m_stopping) {
            done(ok);
        }
    });
}

void FileTransfer::FTPDownLoad(const QString& ADwonFileName, const QString& downloadDir, Done done, Progress progress) {
    queue(m_downloads, [this, ADwonFileName, downloadDir, done = std::move(done), progress = std::move(progress)] {
        const bool ok = download(ADwonFileName, downloadDir, progress);
        if (done && !m_stopping) {
            done(ok);
        }
    });
}

bool FileTransfer::upload(const QString& localPath) {
    const QString remoteName = QFileInfo(localPath).fileName();
    try {
        FtpClient client(m_settings);
        // Returning false asks the client to abort, so stop ends a running upload.
        client.setProgress([this](qint64, qint64) { return !m_stopping; });
        client.upload(localPath, remoteName);
        return true;
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("upload of ") + remoteName, error);
        return false;
    }
}

bool FileTransfer::download(const QString& bubbleText, const QString& downloadDir, const Progress& progress) {
    const QString name = fileNameFromBubbleText(bubbleText);
    // Refused before any connection; the name came from chat text, so it is logged through
    // nameForLog.
    if (!isBareFileName(name)) {
        m_log.addLog(
            QStringLiteral("[FileTransfer] download refused: \"%1\" is not a bare file name").arg(nameForLog(name)));
        return false;
    }
    try {
        FtpClient client(m_settings);
        // The zero time point lets the first report with bytes go out at once. Example: calls 40
        // and 130 ms after a report pass only the one at 130.
        auto lastReport = std::chrono::steady_clock::time_point{};
        client.setProgress([&](qint64 received, qint64 total) {
            const auto now = std::chrono::steady_clock::now();
            if (progress && received > 0 && now - lastReport >= std::chrono::milliseconds(100)) {
                lastReport = now;
                progress(received, total);
            }
            return !m_stopping;
        });
        int fetched = 0;
        // Each matching file entry is fetched, and directories of that name are skipped.
        for (const FtpEntry& entry : client.listing()) {
            if (entry.isDirectory || entry.name != name) {
                continue;
            }
            client.download(entry, downloadDir + entry.name);
            ++fetched;
        }
        if (fetched == 0) {
            m_log.addLog(QStringLiteral("[FileTransfer] download of %1: no such file on the file server").arg(name));
        }
        return fetched > 0;
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("download of ") + name, error);
        return false;
    }
}

void FileTransfer::logFailure(const QString& what, const std::exception& error) {
    QString message = QString::fromUtf8(error.what());
    // A server may quote what it was sent; the password never reaches the log.
    if (!m_settings.password.isEmpty()) {
        message.replace(m_settings.password, QStringLiteral("****"));
    }
    m_log.addLog(QStringLiteral("[FileTransfer] %1 failed: %2").arg(what, message));
}

} // namespace pelmo
