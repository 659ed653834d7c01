// Running a number of independent jobs on a few threads.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace qmx {

// Runs job(0) to job(job_count - 1), each once, on up to thread_count
// threads, the calling one among them, and returns when all have ended.
// Thread w runs the jobs w, w + n, w + 2n, ... (n threads), so the threads
// share no work list; where a thread cannot be started, the calling thread
// runs its jobs. A job must not throw.
void run_jobs(std::size_t job_count, unsigned thread_count, const std::function<void(std::size_t)>& job);

// The same, with the jobs started on threads of their own at once, so that
// the calling thread can do other work until wait(). With a thread_count of
// 1 no thread is started: wait() runs the jobs.
class BackgroundJobs {
public:
    BackgroundJobs(std::size_t job_count, unsigned thread_count, std::function<void(std::size_t)> job);
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;
    ~BackgroundJobs();

    // Runs the jobs no thread was started for, and returns when all have ended.
    void wait();

private:
    void run_stride(std::size_t first) const;

    std::size_t job_count_;
    std::size_t strides_;
    std::function<void(std::size_t)> job_;
    std::vector<std::thread> threads_;
    bool waited_ = false;
};

}  // namespace qmx
