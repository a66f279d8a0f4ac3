#pragma once

#include "app/KnowledgeSearch.h"
#include "protocol/DispatchEffects.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmo {

/// Reads each knowledge question's first box while the list is still arriving, so that the
/// knowledge display (request 50003) only searches and places. Questions are read on workers of
/// its own, one per core (never the reader or the UI thread), in the order they were stored.
///
/// Memory: a question waiting to be read shares its text with the registry, and a newer record of
/// the same question takes the place of one still waiting, so the queue holds no text of its own.
/// The readings kept (their fragments, 4 bytes a pixel) take at most the budget given; a reading
/// that would pass it is not kept, and that question is read again when it is displayed. Beyond
/// the budget, each worker holds the layers of the one record it is reading (at most what the
/// codecs' limits allow).
///
/// All methods may be called from any thread.
class KnowledgeReadAhead {
public:
    /// What the readings may keep by default: 100 fragments of 400 x 300 take 48 MB.
    static constexpr std::size_t kDefaultBudget = std::size_t{128} << 20;

    /// How a context is read; readFirstBoxOfContext unless a test gives another.
    using Reader = std::function<FirstBoxReading(const QString& context)>;

    /// `workers` 0 means one per core.
    explicit KnowledgeReadAhead(unsigned workers = 0, std::size_t budgetBytes = kDefaultBudget,
                                Reader read = readFirstBoxOfContext);
    /// Lets the reading under way end and drops what still waits.
    ~KnowledgeReadAhead();
    KnowledgeReadAhead(const KnowledgeReadAhead&) = delete;
    KnowledgeReadAhead& operator=(const KnowledgeReadAhead&) = delete;
    KnowledgeReadAhead(KnowledgeReadAhead&&) = delete;
    KnowledgeReadAhead& operator=(KnowledgeReadAhead&&) = delete;

    /// A question record was stored as question `tag` with this context: it is read soon. Returns
    /// at once. The same context again (a list sent again after a reconnection) is not read twice.
    void questionStored(int tag, const QString& context);

    /// The first box of `question` as readFirstBoxOfContext reads it. What was read ahead from the
    /// same context is handed out; a question still waiting is read on the calling thread, one
    /// being read is waited for, any other is read now (and kept, within the budget).
    FirstBoxReading firstBox(const KnowledgeQuestion& question);

    /// Bytes of picture the kept readings hold.
    std::size_t heldBytes() const;
    /// Number of contexts read so far (by the workers or by firstBox), for tests and figures.
    std::size_t readCount() const;

private:
    struct Held {
        QString context;
        FirstBoxReading reading;
        std::size_t bytes = 0;
    };

    void work(const std::stop_token& stop);
    /// Reads outside the lock and keeps the result; `lock` is held on entry and on return.
    FirstBoxReading readAndKeep(std::unique_lock<std::mutex>& lock, int tag, const QString& context);
    void keepLocked(int tag, const QString& context, const FirstBoxReading& reading);
    const Held* heldLocked(int tag, const QString& context) const;

    const std::size_t m_budget;
    const Reader m_read;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_queued; ///< a question waits to be read, or the end
    std::condition_variable m_finished;   ///< a reading under way has ended
    std::deque<int> m_order;              ///< tags in the order stored; a tag no longer waiting is skipped
    std::map<int, QString> m_waiting;     ///< the newest context of each question to read
    std::map<int, QString> m_reading;     ///< contexts being read now
    std::map<int, Held> m_held;
    std::size_t m_heldBytes = 0;
    std::size_t m_readCount = 0;
    std::vector<std::jthread> m_workers; ///< last: they end before the state they use
};

} // namespace pelmo
