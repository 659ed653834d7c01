// The worker threads of a batch: every job runs once, at most the asked
// number at a time, and their ends come back in number order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/job_pool.h"

namespace qmx {
namespace {

struct PoolCase {
    std::size_t jobs;
    unsigned threads;
};

class JobPool : public ::testing::TestWithParam<PoolCase> {};

TEST_P(JobPool, RunsEveryJobOnceAndHandsTheEndsBackInOrder) {
    const PoolCase c = GetParam();
    std::vector<std::atomic<int>> runs(c.jobs);
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> most_running{0};
    std::vector<std::size_t> ended;
    run_jobs_in_order(
        c.jobs, c.threads,
        [&](std::size_t i) {
            const unsigned now = ++running;
            for (unsigned seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) {
            }
            // Later jobs end first, so that the order must be restored.
            std::this_thread::sleep_for(std::chrono::microseconds(50 * ((c.jobs - i) % 7)));
            ++runs[i];
            --running;
        },
        [&](std::size_t i) {
            EXPECT_EQ(runs[i], 1) << i;
            ended.push_back(i);
        },
        [] {}, 1);
    std::vector<std::size_t> in_order(c.jobs);
    for (std::size_t i = 0; i < c.jobs; ++i) in_order[i] = i;
    EXPECT_EQ(ended, in_order);
    for (std::size_t i = 0; i < c.jobs; ++i) EXPECT_EQ(runs[i], 1) << i;
    EXPECT_LE(most_running, std::max(c.threads, 1u));
}

INSTANTIATE_TEST_SUITE_P(Cases, JobPool,
                         ::testing::Values(PoolCase{0, 4}, PoolCase{1, 4}, PoolCase{10, 1}, PoolCase{50, 3},
                                           PoolCase{200, 16}, PoolCase{5, 0}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) {
                             return std::to_string(info.param.jobs) + "Jobs" + std::to_string(info.param.threads) +
                                    "Threads";
                         });

}  // namespace
}  // namespace qmx
