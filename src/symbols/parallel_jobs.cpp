/*
 * Spreads numbered jobs over threads by fixed strides, so no lock or queue is needed. run_jobs()
 * blocks until its jobs have ended, while BackgroundJobs starts its threads in the constructor and
 * settles in wait(), which the destructor calls too.
 */
#include "symbols/parallel_jobs.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace qmx {

void run_jobs(std::size_t job_count, unsigned thread_count, const std::function<void(std::size_t)>& job) {
    if (job_count == 0) return;
    const std::size_t strides = std::clamp<std::size_t>(thread_count, 1, job_count);
    const auto run_stride = [&job, job_count, strides](std::size_t first) {
        for (std::size_t i = first; i < job_count; i += strides) job(i);
    };
    std::vector<std::thread> threads;
    std::size_t started = 1;  // stride 0 is the calling thread's
    try {
        threads.reserve(strides - 1);
        // When starting stride 2 of 4 throws, started stays 2, and the calling thread runs strides
        // 0, 2 and 3.
        for (; started < strides; ++started) threads.emplace_back(run_stride, started);
    } catch (const std::exception&) {
        // No more threads (a limit on threads or address space): the calling
        // thread takes the strides that have none.
    }
    run_stride(0);
    for (std::size_t stride = started; stride < strides; ++stride) run_stride(stride);
    for (std::thread& thread : threads) thread.join();
}

// The inner max keeps the clamp's upper bound at 1 or more when there are no jobs.
BackgroundJobs::BackgroundJobs(std::size_t job_count, unsigned thread_count, std::function<void(std::size_t)> job)
    : job_count_(job_count),
      strides_(std::clamp<std::size_t>(thread_count, 1, std::max<std::size_t>(job_count, 1))),
      job_(std::move(job)) {
    if (thread_count <= 1 || job_count == 0) return;
    try {
        threads_.reserve(strides_);
        for (std::size_t stride = 0; stride < strides_; ++stride) {
            threads_.emplace_back([this, stride] { run_stride(stride); });
        }
    } catch (const std::exception&) {
        // As in run_jobs(): wait() runs the strides that have no thread.
    }
}

// The threads hold this, so they must be joined before the members go.
BackgroundJobs::~BackgroundJobs() { wait(); }

void BackgroundJobs::run_stride(std::size_t first) const {
    for (std::size_t i = first; i < job_count_; i += strides_) job_(i);
}

void BackgroundJobs::wait() {
    if (waited_) return;
    waited_ = true;
    // threads_.size() is the first stride without a thread, 0 when none was started.
    for (std::size_t stride = threads_.size(); stride < strides_; ++stride) run_stride(stride);
    for (std::thread& thread : threads_) thread.join();
}

}  // namespace qmx
