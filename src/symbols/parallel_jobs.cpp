#include "symbols/parallel_jobs.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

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
        for (; started < strides; ++started) threads.emplace_back(run_stride, started);
    } catch (const std::exception&) {
        // No more threads (a limit on threads or address space): the calling
        // thread takes the strides that have none.
    }
    run_stride(0);
    for (std::size_t stride = started; stride < strides; ++stride) run_stride(stride);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace qmx
