// The matcher's pool of workers: every job runs once, failures come back to the caller, and
// batches handed over from several threads at once, or from inside a job, all end.
#include "knowledge/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

TEST(WorkerPool, RunsEveryJobOnceOnItsWorkersWhileTheCallerWaits) {
    WorkerPool pool(2);
    ASSERT_EQ(pool.size(), 2U);
    std::vector<std::atomic<int>> runs(500);
    std::mutex lock;
    std::set<std::thread::id> threads;
    pool.run(runs.size(), [&](size_t i) {
        ++runs[i];
        const std::lock_guard hold(lock);
        threads.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_EQ(runs[i].load(), 1) << i;
    }
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0U);
    EXPECT_LE(threads.size(), 2U);
    pool.run(0, [](size_t) { FAIL() << "no job to run"; });
}

TEST(WorkerPool, AFailingJobIsThrownToTheCallerAfterTheWholeBatch) {
    WorkerPool pool(2);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.run(40,
                          [&](size_t i) {
                              ++ran;
                              if (i % 7 == 3) {
                                  throw std::runtime_error("job failed");
                              }
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 40);
    // The pool goes on working after a failure.
    std::atomic<int> again{0};
    pool.run(10, [&](size_t) { ++again; });
    EXPECT_EQ(again.load(), 10);
}

// A job that hands over a batch of its own (a search preparing a capture on first need) while
// every worker is busy with such jobs: each finishes its own batch instead of waiting forever.
TEST(WorkerPool, NestedBatchesAndBatchesFromSeveralThreadsAllEnd) {
    WorkerPool pool(2);
    std::atomic<int> inner{0};
    const auto nested = [&](size_t) { pool.run(5, [&](size_t) { ++inner; }); };
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] { pool.run(4, nested); });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(inner.load(), 3 * 4 * 5);
}

} // namespace
} // namespace pelmo
