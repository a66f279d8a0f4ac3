/*
 * Reads each stored question's first box on background workers so that firstBox can hand the
 * result out later, keeping readings only within a byte budget. questionStored puts the newest
 * context of a tag in m_waiting and appends the tag to m_order only when it was not already
 * waiting. A worker pops tags in order, skips those no longer waiting, and calls readAndKeep,
 * which marks the tag in m_reading, reads without the lock, then keeps the result and wakes
 * firstBox callers through m_finished. One mutex guards all of this state.
 */
#include "app/KnowledgeReadAhead.h"

#include <algorithm>

namespace pelmo {
namespace {

// The registry hands out copies that share its text, so the same buffer settles it at once; a
// list sent again has new buffers and is compared in full.
bool sameContext(const QString& a, const QString& b) {
    // Pointer and size equal means the same shared text, so the full character comparison is
    // skipped.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// A null box counts as 0 bytes, and a negative size is clamped to 0.
std::size_t pictureBytes(const FirstBoxReading& reading) {
    return reading.box ? static_cast<std::size_t>(std::max<qsizetype>(reading.box->FBitmap.sizeInBytes(), 0)) : 0;
}

} // namespace

KnowledgeReadAhead::KnowledgeReadAhead(unsigned workers, std::size_t budgetBytes, Reader read)
    : m_budget(budgetBytes), m_read(std::move(read)) {
    // hardware_concurrency may report 0, so at least one worker is started.
    const unsigned count = workers != 0 ? workers : std::max(1U, std::thread::hardware_concurrency());
    m_workers.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        m_workers.emplace_back([this](const std::stop_token& stop) { work(stop); });
    }
}

KnowledgeReadAhead::~KnowledgeReadAhead() {
    for (std::jthread& worker : m_workers) {
        // Every stop is requested before any join, so no worker is still asleep on m_queued while
        // an earlier one is joined.
        worker.request_stop();
    }
    m_workers.clear(); // joins; the stop requests wake the workers
}

void KnowledgeReadAhead::questionStored(int tag, const QString& context) {
    {
        const std::lock_guard lock(m_mutex);
        // The second field is true only for a tag that was not waiting; a tag already waiting just
        // takes the newer context, with no second entry in m_order.
        if (m_waiting.insert_or_assign(tag, context).second) {
            m_order.push_back(tag);
        }
    }
    m_queued.notify_one();
}

void KnowledgeReadAhead::work(const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    // The wait returns false once stop is requested, and the worker then ends even if tags still
    // queue.
    while (m_queued.wait(lock, stop, [this] { return !m_order.empty(); })) {
        const int tag = m_order.front();
        m_order.pop_front();
        const auto waiting = m_waiting.find(tag);
        if (waiting == m_waiting.end()) {
            continue; // taken by firstBox meanwhile
        }
        // Moved out before the erase, since erasing destroys the map's copy.
        const QString context = std::move(waiting->second);
        m_waiting.erase(waiting);
        // With the budget spent a reading could not be kept: the display reads the question itself.
        if (heldLocked(tag, context) != nullptr || m_heldBytes >= m_budget) {
            continue;
        }
        readAndKeep(lock, tag, context);
    }
}

FirstBoxReading KnowledgeReadAhead::readAndKeep(std::unique_lock<std::mutex>& lock, int tag, const QString& context) {
    // Marking the tag as being read makes firstBox wait for this reading instead of starting a
    // second one.
    m_reading.insert_or_assign(tag, context);
    lock.unlock();
    FirstBoxReading reading = m_read(context);
    lock.lock();
    m_reading.erase(tag);
    ++m_readCount;
    // Runs under the lock again, so m_held and m_heldBytes only change under the mutex.
    keepLocked(tag, context, reading);
    // notify_all because callers may wait for different tags; each one rechecks its own.
    m_finished.notify_all();
    return reading;
}

void KnowledgeReadAhead::keepLocked(int tag, const QString& context, const FirstBoxReading& reading) {
    // What was kept for the tag came from an older context: it goes whether or not this one fits.
    if (const auto old = m_held.find(tag); old != m_held.end()) {
        m_heldBytes -= old->second.bytes;
        m_held.erase(old);
    }
    const std::size_t bytes = pictureBytes(reading);
    // With a 128 MB budget, 100 MB held and a 30 MB reading, the reading is not kept.
    if (m_heldBytes + bytes > m_budget) {
        return;
    }
    m_held.emplace(tag, Held{context, reading, bytes});
    m_heldBytes += bytes;
}

const KnowledgeReadAhead::Held* KnowledgeReadAhead::heldLocked(int tag, const QString& context) const {
    const auto held = m_held.find(tag);
    return held != m_held.end() && sameContext(held->second.context, context) ? &held->second : nullptr;
}

FirstBoxReading KnowledgeReadAhead::firstBox(const KnowledgeQuestion& question) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (const Held* held = heldLocked(question.tag, question.context)) {
            return held->reading;
        }
        if (const auto waiting = m_waiting.find(question.tag);
            waiting != m_waiting.end() && sameContext(waiting->second, question.context)) {
            m_waiting.erase(waiting);
            return readAndKeep(lock, question.tag, question.context);
        }
        const auto reading = m_reading.find(question.tag);
        // Not being read, or being read from another context: the caller reads it on its own
        // thread.
        if (reading == m_reading.end() || !sameContext(reading->second, question.context)) {
            return readAndKeep(lock, question.tag, question.context);
        }
        // After the wait the loop checks again from the top; a reading that ended but was over
        // budget is then read again here.
        m_finished.wait(lock);
    }
}

std::size_t KnowledgeReadAhead::heldBytes() const {
    const std::lock_guard lock(m_mutex);
    return m_heldBytes;
}

std::size_t KnowledgeReadAhead::readCount() const {
    const std::lock_guard lock(m_mutex);
    return m_readCount;
}

} // namespace pelmo
