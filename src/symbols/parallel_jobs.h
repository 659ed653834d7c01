// Running a number of independent jobs on a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace qmx {

// Runs job(0) to job(job_count - 1), each once, on up to thread_count
// threads, the calling one among them, and returns when all have ended.
// Thread w runs the jobs w, w + n, w + 2n, ... (n threads), so the threads
// share no work list; where a thread cannot be started, the calling thread
// runs its jobs. A job must not throw.
void run_jobs(std::size_t job_count, unsigned thread_count, const std::function<void(std::size_t)>& job);

}  // namespace qmx
