#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmo {

/// A fixed set of threads that run batches of jobs, started once and joined on destruction.
/// A batch's jobs are taken one at a time by whichever worker is free, so the work is spread
/// evenly however long each job runs; the thread that hands a batch over only waits, unless it
/// is itself one of the workers (a job that runs a batch), which then works on its own batch so
/// that nested batches cannot wait for each other.
class WorkerPool {
public:
    /// `threads` workers (at least one).
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    WorkerPool(WorkerPool&&) = delete;
    WorkerPool& operator=(WorkerPool&&) = delete;

    /// The process's pool for the matcher, one worker per core; started on first use.
    static WorkerPool& shared();

    unsigned size() const { return static_cast<unsigned>(m_threads.size()); }

    /// Runs job(i) for every i below `count` and returns when every job has ended. Several
    /// threads may run batches at once. The first exception a job throws is thrown again here
    /// once the whole batch has ended.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

private:
    struct Batch {
        const std::function<void(std::size_t)>* job = nullptr;
        std::size_t count = 0;
        std::size_t next = 0; ///< first job not taken yet
        std::size_t ended = 0;
        std::exception_ptr failure;
    };

    void work();
    /// Takes the next job of `batch` if one is left; the lock is held.
    bool take(Batch& batch, std::size_t& index);
    /// Runs one job, then counts it ended; the lock is taken again before it returns.
    void runOne(Batch& batch, std::size_t index, std::unique_lock<std::mutex>& lock);
    bool isWorker() const;

    std::mutex m_lock;
    std::condition_variable m_wake;  ///< a batch came or the pool is stopping
    std::condition_variable m_ended; ///< a batch's last job ended
    std::deque<Batch*> m_batches;    ///< batches with jobs not taken yet
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace pelmo
