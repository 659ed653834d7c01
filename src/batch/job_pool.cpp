/*
 * Spreads numbered jobs over worker threads while the calling thread reports their ends in number
 * order. Workers draw numbers from an atomic counter and set a flag per job under the mutex; the
 * caller waits for each flag in turn. It calls done and idle with the mutex released, so a slow
 * callback does not hold up the workers.
 */
#include "batch/job_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qmx {

void run_jobs_in_order(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
                       const std::function<void(std::size_t)>& done, const std::function<void()>& idle,
                       unsigned idle_milliseconds) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    const std::unique_ptr<bool[]> finished(new bool[count]());

    const auto work = [&] {
        // Reading and raising the counter is one step, so no two threads get the same number.
        for (std::size_t i = next++; i < count; i = next++) {
            job(i);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                finished[i] = true;
            }
            ended.notify_one();
        }
    };
    const std::size_t thread_count = std::min<std::size_t>(std::max(threads, 1u), count);
    std::vector<std::thread> workers;
    workers.reserve(thread_count);
    for (std::size_t t = 0; t < thread_count; ++t) workers.emplace_back(work);

    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        // A wake-up may belong to a later job, so the flag itself decides. It is also read again
        // after idle(), which catches a job that ended while the mutex was free.
        while (!finished[i]) {
            if (ended.wait_for(lock, std::chrono::milliseconds(idle_milliseconds)) == std::cv_status::timeout) {
                lock.unlock();
                idle();
                lock.lock();
            }
        }
        lock.unlock();
        done(i);
    }
    for (std::thread& worker : workers) worker.join();
}

// hardware_concurrency may return 0 when the number is not known.
unsigned default_job_count() { return std::max(std::thread::hardware_concurrency(), 1u); }

}  // namespace qmx
