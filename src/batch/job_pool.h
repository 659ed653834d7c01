// Runs numbered jobs on several threads and hands their ends back in number
// order.
#pragma once

#include <cstddef>
#include <functional>

namespace qmx {

// Runs job(0) to job(count - 1) on `threads` threads (at most one per job),
// each thread taking the lowest number not yet taken, so that at most
// `threads` jobs are under way at once. On the calling thread, done(i) is
// called for every job in number order, as soon as job i and every job
// before it have ended; `idle()` is called while it waits, about every
// `idle_milliseconds`. A job must not throw.
void run_jobs_in_order(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
                       const std::function<void(std::size_t)>& done, const std::function<void()>& idle,
                       unsigned idle_milliseconds);

// The threads a batch uses by default: one per CPU.
unsigned default_job_count();

}  // namespace qmx
