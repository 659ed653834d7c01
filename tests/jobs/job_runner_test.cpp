// The job runner that the batch and the symbol preparation share: every job
// runs once, at most the asked number at a time, the batch's ends come back
// in number order, and threads that cannot be started mean fewer workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "jobs/job_runner.h"
#include "unused_user.h"

namespace qmx {
namespace {

// Counts the jobs under way at once.
struct Concurrency {
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> most_running{0};

    void enter() {
        const unsigned now = ++running;
        for (unsigned seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) {
        }
    }
    void leave() { --running; }
};

struct PoolCase {
    std::size_t jobs;
    unsigned threads;
};

std::string pool_case_name(const ::testing::TestParamInfo<PoolCase>& info) {
    return std::to_string(info.param.jobs) + "Jobs" + std::to_string(info.param.threads) + "Threads";
}

const auto POOL_CASES = ::testing::Values(PoolCase{0, 4}, PoolCase{1, 4}, PoolCase{10, 1}, PoolCase{50, 3},
                                          PoolCase{200, 16}, PoolCase{5, 0});

// Runs every job through run_jobs_in_order; true when each ran once and the
// ends came back in number order. `most_running` gets the most jobs under
// way at once.
bool ordered_run_is_whole(std::size_t jobs, unsigned threads, unsigned& most_running) {
    std::vector<std::atomic<int>> runs(jobs);
    Concurrency concurrency;
    std::vector<std::size_t> ended;
    bool ended_after_run = true;
    run_jobs_in_order(
        jobs, threads,
        [&](std::size_t i) {
            concurrency.enter();
            // Later jobs end first, so that the order must be restored.
            std::this_thread::sleep_for(std::chrono::microseconds(50 * ((jobs - i) % 7)));
            ++runs[i];
            concurrency.leave();
        },
        [&](std::size_t i) {
            ended_after_run &= runs[i] == 1;
            ended.push_back(i);
        },
        [] {}, 1);
    most_running = concurrency.most_running;
    bool whole = ended_after_run && ended.size() == jobs;
    for (std::size_t i = 0; i < jobs && whole; ++i) whole = ended[i] == i && runs[i] == 1;
    return whole;
}

class JobsInOrder : public ::testing::TestWithParam<PoolCase> {};

TEST_P(JobsInOrder, RunsEveryJobOnceAndHandsTheEndsBackInOrder) {
    const PoolCase c = GetParam();
    unsigned most_running = 0;
    EXPECT_TRUE(ordered_run_is_whole(c.jobs, c.threads, most_running));
    EXPECT_LE(most_running, std::max(c.threads, 1u));
}

INSTANTIATE_TEST_SUITE_P(Cases, JobsInOrder, POOL_CASES, pool_case_name);

// Runs every job through run_jobs, or BackgroundJobs; true when each ran once.
bool strided_run_is_whole(std::size_t jobs, unsigned threads, bool background, unsigned& most_running) {
    std::vector<std::atomic<int>> runs(jobs);
    Concurrency concurrency;
    const auto job = [&](std::size_t i) {
        concurrency.enter();
        std::this_thread::sleep_for(std::chrono::microseconds(20 * (i % 5)));
        ++runs[i];
        concurrency.leave();
    };
    if (background) {
        BackgroundJobs started(jobs, threads, job);
        started.wait();
        started.wait();  // a second wait finds nothing left to do
    } else {
        run_jobs(jobs, threads, job);
    }
    most_running = concurrency.most_running;
    return std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 1; });
}

class StridedJobs : public ::testing::TestWithParam<PoolCase> {};

TEST_P(StridedJobs, RunEveryJobOnceOnAtMostTheThreadsAsked) {
    const PoolCase c = GetParam();
    for (const bool background : {false, true}) {
        unsigned most_running = 0;
        EXPECT_TRUE(strided_run_is_whole(c.jobs, c.threads, background, most_running)) << background;
        EXPECT_LE(most_running, std::max(c.threads, 1u)) << background;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StridedJobs, POOL_CASES, pool_case_name);

TEST(BackgroundJobs, RunWhileTheCallingThreadWorks) {
    std::atomic<int> runs{0};
    {
        BackgroundJobs started(8, 4, [&](std::size_t) { ++runs; });
        // The destructor waits for the jobs that have not ended.
    }
    EXPECT_EQ(runs, 8);
}

TEST(DefaultWorkerCount, IsOnePerCpuAndAtLeastOne) {
    EXPECT_EQ(default_worker_count(), std::max(std::thread::hardware_concurrency(), 1u));
    EXPECT_GE(default_worker_count(), 1u);
}

// --- where threads cannot be started ----------------------------------------

#if !defined(_WIN32)
// Each way of running jobs in a child process that runs as a user of its own
// with at most `processes` processes and threads: itself and processes - 1
// threads. The child's exit status tells what went wrong: 0 nothing, 1 a job
// lost or run twice, 2 more jobs under way at once than threads could be had,
// 3 no user could be had, 4 an exception came out of the runner; a child
// ended by a signal (terminate) gives 128 + the signal's number.
int jobs_as_limited_user(unsigned processes, uid_t user) {
    if (::setgid(user) != 0 || ::setuid(user) != 0) return 3;
    const rlimit limit{processes, processes};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return 3;
    const unsigned most_allowed = std::max(processes - 1, 1u);
    for (const std::size_t jobs : {std::size_t{1}, std::size_t{9}, std::size_t{40}}) {
        unsigned most_running = 0;
        if (!ordered_run_is_whole(jobs, 8, most_running)) return 1;
        if (most_running > most_allowed) return 2;
        for (const bool background : {false, true}) {
            if (!strided_run_is_whole(jobs, 8, background, most_running)) return 1;
            // The calling thread runs the jobs of the threads that could not
            // be started beside those that could.
            if (most_running > most_allowed + 1) return 2;
        }
    }
    return 0;
}

int run_limited(unsigned processes, uid_t user) {
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 4;  // an exception came out of the runner
        try {
            status = jobs_as_limited_user(processes, user);
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
#endif

struct LimitCase {
    const char* name;
    unsigned processes;
};

class JobsUnderAThreadLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(JobsUnderAThreadLimit, RunEveryJobOnFewerWorkers) {
#if defined(_WIN32)
    GTEST_SKIP() << "limits the processes of a user (RLIMIT_NPROC)";
#else
    // The limit does not bind root, and another user can run as no one else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user of its own";
    const std::optional<uid_t> user = testing::unused_user_id();
    if (!user) GTEST_SKIP() << "no unused user id";
    EXPECT_EQ(run_limited(GetParam().processes, *user), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Limits, JobsUnderAThreadLimit,
                         ::testing::Values(LimitCase{"CallingThreadAlone", 1}, LimitCase{"TwoThreads", 3}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qmx
