// Running numbered jobs on a few threads, with one policy for all: a thread
// that cannot be started (a limit on threads or processes, no address space
// for its stack) means fewer workers, down to the calling thread alone. No
// failure to start a thread ends the program or loses a job.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "jobs/job_thread.h"

namespace qmx {

// The workers used when none are asked for: one per CPU, at least one. The
// one count of that kind: every default number of threads is made from it.
unsigned default_worker_count();

// Runs job(0) to job(job_count - 1), each once, on up to thread_count
// threads, the calling one among them, and returns when all have ended.
// Thread w runs the jobs w, w + n, w + 2n, ... (n threads), so the threads
// share no work list; where a thread cannot be started, the calling thread
// runs its jobs. A job must not throw.
void run_jobs(std::size_t job_count, unsigned thread_count, const std::function<void(std::size_t)>& job);

// The same, with the jobs started on threads of their own at once, so that
// the calling thread can do other work until wait(). With a thread_count of
// 1 no thread is started: wait() runs the jobs, as it runs those of every
// thread that could not be started.
// Thread contract: made, waited for and destroyed by one thread.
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
    std::vector<JobThread> threads_;
    bool waited_ = false;
};

// Runs job(0) to job(count - 1) on up to `threads` worker threads (at most
// one per job), each taking the lowest number not yet taken, so that at most
// `threads` jobs are under way at once. On the calling thread, done(i) is
// called for every job in number order, as soon as job i and every job
// before it have ended; idle() is called while it waits, about every
// `idle_milliseconds`. When no worker thread can be started, the calling
// thread runs the jobs itself, each followed by its done(). A job must not
// throw.
void run_jobs_in_order(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
                       const std::function<void(std::size_t)>& done, const std::function<void()>& idle,
                       unsigned idle_milliseconds);

}  // namespace qmx
