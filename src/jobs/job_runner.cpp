/*
 * Spreads numbered jobs over threads and makes up for the threads that did not start. run_jobs and
 * BackgroundJobs split the numbers into fixed strides, and the calling thread runs the strides
 * left without a thread before it joins the others. run_jobs_in_order has its workers draw numbers
 * from a shared counter and report each end under a mutex, while the calling thread waits for the
 * ends in number order.
 */
#include "jobs/job_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace qmx {

namespace {

// Starts up to `count` threads, the k-th running body(k), and stops at the
// first that cannot be started; the threads started are handed back, in
// order, so the caller knows which bodies still have to run.
template <typename Body>
std::vector<JobThread> start_threads(std::size_t count, const Body& body) {
    // Declared outside the try, so the threads already started survive an exception and are
    // returned.
    std::vector<JobThread> threads;
    try {
        threads.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            // The body is copied into the thread, but what it refers to is not: the caller must
            // keep that alive until the thread is joined.
            JobThread thread([body, k] { body(k); });
            if (!thread.started()) break;
            threads.push_back(std::move(thread));
        }
    } catch (const std::exception&) {
        // bad_alloc without memory for the list: the threads started so far
        // are the workers.
    }
    return threads;
}

}  // namespace

unsigned default_worker_count() { return std::max(std::thread::hardware_concurrency(), 1u); }

void run_jobs(std::size_t job_count, unsigned thread_count, const std::function<void(std::size_t)>& job) {
    if (job_count == 0) return;
    const std::size_t strides = std::clamp<std::size_t>(thread_count, 1, job_count);
    const auto run_stride = [&job, job_count, strides](std::size_t first) {
        for (std::size_t i = first; i < job_count; i += strides) job(i);
    };
    // Stride 0 is the calling thread's; threads take 1, 2, ...
    std::vector<JobThread> threads = start_threads(strides - 1, [&](std::size_t k) { run_stride(k + 1); });
    run_stride(0);
    // The started threads hold strides 1 to threads.size(). With 4 strides and one thread started,
    // the caller runs 0, then 2 and 3.
    for (std::size_t stride = threads.size() + 1; stride < strides; ++stride) run_stride(stride);
    for (JobThread& thread : threads) thread.join();
}

BackgroundJobs::BackgroundJobs(std::size_t job_count, unsigned thread_count, std::function<void(std::size_t)> job)
    : job_count_(job_count),
      strides_(std::clamp<std::size_t>(thread_count, 1, std::max<std::size_t>(job_count, 1))),
      job_(std::move(job)) {
    if (thread_count <= 1 || job_count == 0) return;
    // The threads use this object's members through `this`, so they start only after all members
    // are set, and the destructor waits for them.
    threads_ = start_threads(strides_, [this](std::size_t stride) { run_stride(stride); });
}

BackgroundJobs::~BackgroundJobs() { wait(); }

void BackgroundJobs::run_stride(std::size_t first) const {
    for (std::size_t i = first; i < job_count_; i += strides_) job_(i);
}

void BackgroundJobs::wait() {
    // Without this the destructor, after an explicit wait(), would run the leftover strides a
    // second time.
    if (waited_) return;
    waited_ = true;
    for (std::size_t stride = threads_.size(); stride < strides_; ++stride) run_stride(stride);
    for (JobThread& thread : threads_) thread.join();
}

void run_jobs_in_order(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
                       const std::function<void(std::size_t)>& done, const std::function<void()>& idle,
                       unsigned idle_milliseconds) {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    const std::unique_ptr<bool[]> finished(new bool[count]());

    const auto work = [&](std::size_t) {
        // The atomic increment gives each worker a different number; a worker stops at its first
        // number past the end.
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
    // Declared after the state the workers share, so if done() or idle() throws, the threads are
    // joined before that state is destroyed.
    std::vector<JobThread> workers = start_threads(thread_count, work);
    if (workers.empty()) {
        // The calling thread alone: each job in turn, then its end.
        for (std::size_t i = 0; i < count; ++i) {
            job(i);
            done(i);
        }
        return;
    }

    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        // Any job's end wakes this wait, so the flag of job i is tested again each time.
        while (!finished[i]) {
            if (ended.wait_for(lock, std::chrono::milliseconds(idle_milliseconds)) == std::cv_status::timeout) {
                // idle() runs unlocked so that workers can record their ends meanwhile; the flag
                // is then read again under the lock.
                lock.unlock();
                idle();
                lock.lock();
            }
        }
        lock.unlock();
        done(i);
    }
    for (JobThread& worker : workers) worker.join();
}

}  // namespace qmx
