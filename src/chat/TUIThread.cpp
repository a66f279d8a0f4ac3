#include "chat/TUIThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <vector>

namespace pelmo {

// Shared with the batches queued to the UI thread, which may run after this object is gone.
struct TUIThread::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QueuedLine> queue;
    bool terminated = false;
    bool started = false;
    bool batchDone = true;
};

TUIThread::TUIThread(ChatLineTarget& target, LogSink& log, std::size_t capacity)
    : m_target(target), m_log(log), m_capacity(std::max<std::size_t>(capacity, 1)),
      m_shared(std::make_shared<Shared>()) {}

TUIThread::~TUIThread() { Terminate(); }

namespace {

// A copy that shares no buffer with its source. Sharing across threads is sound in Qt, but the
// system Qt releases shared buffers where ThreadSanitizer cannot see the synchronisation.
QString ownCopy(const QString& text) { return QString(text.constData(), text.size()); }

} // namespace

void TUIThread::SetChatMsg(const QString& line) {
    const std::lock_guard lock(m_slotMutex);
    FwriteTime.clear();
    FWriter.clear();
    const ChatLineParts parts = SplitChatLine(line);
    FWriter = parts.author;
    FwriteTime = parts.time;
    FChatMsg = parts.text;
}

QString TUIThread::ChatMsg() const {
    const std::lock_guard lock(m_slotMutex);
    return FChatMsg;
}

void TUIThread::Resume() {
    QueuedLine line;
    {
        const std::lock_guard lock(m_slotMutex);
        // The slot is rewritten by the next hand-over while the UI thread may still hold this line.
        line = {ActionType.load(), {ownCopy(FWriter), ownCopy(FwriteTime), ownCopy(FChatMsg)}};
    }
    Shared& shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    shared.changed.wait(lock, [&] { return shared.terminated || shared.queue.size() < m_capacity; });
    if (shared.terminated) {
        return;
    }
    shared.queue.push_back(std::move(line));
    if (!shared.started) {
        shared.started = true;
        m_thread = std::thread([this] { Execute(); });
    }
    lock.unlock();
    shared.changed.notify_all();
}

void TUIThread::handOver(TActioType side, const QString& line) {
    const std::lock_guard oneProducer(m_producerMutex);
    ActionType = side;
    SetChatMsg(line);
    Resume();
}

void TUIThread::Terminate() {
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->terminated = true;
        m_shared->queue.clear();
    }
    m_shared->changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool TUIThread::started() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->started;
}

void TUIThread::Execute() {
    const std::shared_ptr<Shared> shared = m_shared;
    const UiMailbox::Post post = m_mailbox.poster();
    for (;;) {
        std::vector<QueuedLine> batch;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->terminated || !shared->queue.empty(); });
            if (shared->terminated) {
                return;
            }
            const std::size_t count = std::min(kBatchSize, shared->queue.size());
            batch.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                batch.push_back(std::move(shared->queue.front()));
                shared->queue.pop_front();
            }
            shared->batchDone = false;
        }
        shared->changed.notify_all(); // room for waiting producers

        // The UI thread adds the batch; this thread waits for it (or for the end) without
        // blocking the UI thread in turn, so closing the window never waits on a deadlock.
        ChatLineTarget* target = &m_target;
        LogSink* log = &m_log;
        post([shared, target, log, batch = std::move(batch)] {
            {
                const std::lock_guard lock(shared->mutex);
                if (shared->terminated) {
                    return;
                }
            }
            // One failing bubble costs only that bubble; nothing may leave into the event loop.
            const auto guarded = [log](const auto& step) {
                try {
                    step();
                } catch (const std::exception& error) {
                    log->addLog(QStringLiteral("[TUIThread.Execute] Error: ") + QString::fromUtf8(error.what()));
                }
            };
            guarded([&] { target->beginChatLines(); });
            for (const QueuedLine& line : batch) {
                guarded([&] { target->addChatLine(line.side, line.parts); });
            }
            guarded([&] { target->endChatLines(); });
            {
                const std::lock_guard lock(shared->mutex);
                shared->batchDone = true;
            }
            shared->changed.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [&] { return shared->terminated || shared->batchDone; });
        if (shared->terminated) {
            return;
        }
    }
}

} // namespace pelmo
