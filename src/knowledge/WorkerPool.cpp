/*
 * Runs batches of indexed jobs on a fixed set of threads that share one mutex. run queues a
 * pointer to a Batch on its own stack, wakes the workers and waits until every job of that batch
 * has ended. Each worker loops in work, taking the next index of the front batch and running it
 * without the lock. A batch leaves the queue once its last index is taken, not once it ends. A
 * worker that calls run works through its own batch, found through the thread-local marker set
 * when the thread started.
 */
#include "knowledge/WorkerPool.h"

#include <algorithm>
#include <utility>

namespace pelmo {
namespace {

// The pool whose worker this thread is, if any.
thread_local const WorkerPool* t_ownPool = nullptr;

} // namespace

WorkerPool::WorkerPool(unsigned threads) {
    // A hardware_concurrency of 0 still gives one worker.
    const unsigned count = std::max(1U, threads);
    m_threads.reserve(count);
    try {
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                t_ownPool = this;
                work();
            });
        }
    } catch (...) {
        {
            // Threads already started are stopped and joined before the exception passes on; a
            // joinable std::thread left to its destructor would call std::terminate.
            const std::lock_guard hold(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(std::max(1U, std::thread::hardware_concurrency()));
    return pool;
}

bool WorkerPool::isWorker() const { return t_ownPool == this; }

bool WorkerPool::take(Batch& batch, std::size_t& index) {
    if (batch.next >= batch.count) {
        return false;
    }
    index = batch.next++;
    if (batch.next == batch.count) {
        // Workers then never pick a batch that has no index left.
        std::erase(m_batches, &batch);
    }
    return true;
}

void WorkerPool::runOne(Batch& batch, std::size_t index, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr failure;
    try {
        (*batch.job)(index);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (failure && !batch.failure) {
        batch.failure = failure;
    }
    if (++batch.ended == batch.count) {
        m_ended.notify_all();
    }
}

void WorkerPool::work() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_batches.empty(); });
        // Stopping wins over queued batches, so queued jobs may be dropped.
        if (m_stopping) {
            return;
        }
        Batch& batch = *m_batches.front();
        std::size_t index = 0;
        if (take(batch, index)) {
            runOne(batch, index, lock);
        }
    }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) {
        return;
    }
    Batch batch;
    batch.job = &job;
    batch.count = count;
    std::unique_lock lock(m_lock);
    m_batches.push_back(&batch);
    m_wake.notify_all();
    // With one worker that calls run, waiting here would leave no thread to run its own batch.
    if (isWorker()) {
        std::size_t index = 0;
        while (take(batch, index)) {
            runOne(batch, index, lock);
        }
    }
    // Jobs taken by other workers must end too, because the batch lives on this stack.
    m_ended.wait(lock, [&batch] { return batch.ended == batch.count; });
    lock.unlock();
    if (batch.failure) {
        std::rethrow_exception(batch.failure);
    }
}

} // namespace pelmo
