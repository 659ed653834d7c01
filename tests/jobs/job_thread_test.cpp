// The one way the program starts a thread, and the one budget of threads:
// a JobThread runs its body once and gives its place back when joined;
// where a limit binds, places are had only as far as it goes, a thread
// without one is not started, and one that the system refuses all the same
// gives its place back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "jobs/job_thread.h"
#include "unused_user.h"

namespace qmx {
namespace {

TEST(JobThread, RunsItsBodyOnceAndIsJoinedByItsDestructor) {
    std::atomic<int> runs{0};
    {
        JobThread thread([&] { ++runs; });
        EXPECT_TRUE(thread.started());
    }
    EXPECT_EQ(runs, 1);
}

TEST(JobThread, AMovedThreadIsJoinedOnceByItsNewOwner) {
    std::atomic<int> runs{0};
    JobThread first([&] { ++runs; });
    JobThread second = std::move(first);
    EXPECT_FALSE(first.started());
    EXPECT_TRUE(second.started());
    second.join();
    second.join();  // nothing left to wait for
    EXPECT_FALSE(second.started());
    EXPECT_EQ(runs, 1);
}

TEST(ThreadPlaces, AreGivenBackWithTheObjectAndWhenFewerAreKept) {
    const std::size_t left = thread_places_left();
    {
        ThreadPlaces places = ThreadPlaces::take(3);
        if (left != SIZE_MAX) {
            EXPECT_EQ(places.count(), std::min<std::size_t>(3, left));
        } else {
            EXPECT_EQ(places.count(), 3u);
        }
        places.keep(1);
        EXPECT_EQ(places.count(), std::min<std::size_t>(1, left));
        ThreadPlaces none = ThreadPlaces::take(0);
        EXPECT_EQ(none.count(), 0u);
    }
    EXPECT_EQ(thread_places_left(), left);
}

#if !defined(_WIN32)
// Waits until the threads joined have left the system too (a joined thread
// still counts against the limit for a moment); false when the process
// keeps a thread besides its first (a sanitizer's run-time).
bool wait_until_alone() {
    for (int tries = 0; tries < 2000; ++tries) {
        std::size_t tasks = 0;
        std::error_code error;
        for (auto entry = std::filesystem::directory_iterator("/proc/self/task", error);
             !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
            ++tasks;
        }
        if (tasks <= 1) return true;
        ::usleep(1000);
    }
    return false;
}

// The budget in a child process that runs as a user of its own with at most
// 4 processes and threads (itself and 3 threads). The child's exit status
// tells what went wrong: 0 nothing, 1 the places had, 2 a thread started
// without a place or not started with one, 3 no user could be had, 4 the
// place of a refused thread kept, 6 the process runs a thread of its own
// that no budget knows of; a child ended by a signal (terminate) gives 128 +
// the signal's number.
constexpr int HIDDEN_THREAD = 6;

int budget_as_limited_user(uid_t user) {
    if (::setgid(user) != 0 || ::setuid(user) != 0) return 3;
    const rlimit limit{4, 4};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return 3;
    // A run-time that starts a thread with the process's first (a
    // sanitizer's) shows now.
    JobThread([] {}).join();
    if (!wait_until_alone()) return HIDDEN_THREAD;
    if (thread_places_left() != 3) return 1;
    {
        ThreadPlaces places = ThreadPlaces::take(5);
        if (places.count() != 3 || thread_places_left() != 0) return 1;
        // No place left: not started, and the body never runs.
        std::atomic<int> runs{0};
        JobThread refused([&] { ++runs; });
        if (refused.started()) return 2;
        refused.join();
        if (runs != 0) return 2;
    }
    if (thread_places_left() != 3) return 1;
    {
        // Places for threads the process runs, each given back when joined.
        std::atomic<int> runs{0};
        std::vector<JobThread> threads;
        for (int k = 0; k < 5; ++k) threads.emplace_back([&] { ++runs; });
        for (std::size_t k = 0; k < threads.size(); ++k) {
            if (threads[k].started() != (k < 3)) return 2;
        }
        if (thread_places_left() != 0) return 1;
        threads.clear();
        if (runs != 3 || thread_places_left() != 3) return 1;
    }
    // Another process of the user takes a room the budget does not know
    // of: the system refuses the third thread, whose place comes back.
    wait_until_alone();
    const pid_t other = ::fork();
    if (other < 0) return 3;
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    int status = 0;
    {
        std::atomic<bool> go{false};
        std::vector<JobThread> threads;
        for (int k = 0; k < 3; ++k) {
            threads.emplace_back([&] {
                while (!go) ::usleep(1000);
            });
        }
        if (!threads[0].started() || !threads[1].started()) status = 2;
        if (threads[2].started()) status = 2;
        if (status == 0 && thread_places_left() != 1) status = 4;
        go = true;
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    return status;
}

int run_limited(uid_t user) {
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 5;  // an exception came out
        try {
            status = budget_as_limited_user(user);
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

TEST(ThreadBudget, HoldsToTheLimitOnTheUsersProcessesAndThreads) {
#if defined(_WIN32)
    GTEST_SKIP() << "limits the processes of a user (RLIMIT_NPROC)";
#else
    // The limit does not bind root, and another user can run as no one else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user of its own";
    const std::optional<uid_t> user = testing::unused_user_id();
    if (!user) GTEST_SKIP() << "no unused user id";
    const int status = run_limited(*user);
    if (status == HIDDEN_THREAD)
        GTEST_SKIP() << "the process runs a thread of its own besides the test's (a sanitizer's)";
    EXPECT_EQ(status, 0);
#endif
}

}  // namespace
}  // namespace qmx
