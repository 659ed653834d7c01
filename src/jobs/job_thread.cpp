/*
 * Keeps one process-wide count of thread places and ties each started thread to a place in it. A
 * JobThread takes its place before starting the thread and gives it back after the join, so the
 * count covers the thread's whole life. ThreadPlaces owns its share of the count: moving hands it
 * over, and destruction returns it.
 */
#include "jobs/job_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "platform/thread_limit.h"

namespace qmx {

namespace {

// The places taken and not given back, by every object at once.
std::atomic<std::size_t> places_taken{0};

}  // namespace

ThreadPlaces ThreadPlaces::take(std::size_t wanted) {
    if (wanted == 0) return ThreadPlaces();
    const std::optional<std::size_t> allowed = threads_allowed_besides_first();
    if (!allowed) {
        // Counted even when no limit binds, because keep() subtracts whatever was handed out and
        // the count would otherwise wrap below 0.
        places_taken += wanted;
        return ThreadPlaces(wanted);
    }
    std::size_t taken = places_taken.load();
    for (;;) {
        // The count can stand above the limit, so that is tested before the unsigned subtraction.
        // With 10 allowed, 8 taken and 4 wanted, 2 are granted.
        const std::size_t granted = taken >= *allowed ? 0 : std::min(wanted, *allowed - taken);
        if (granted == 0) return ThreadPlaces();
        // A failed exchange loads the current count into `taken`, and the grant is worked out
        // afresh from it.
        if (places_taken.compare_exchange_weak(taken, taken + granted)) return ThreadPlaces(granted);
    }
}

ThreadPlaces::ThreadPlaces(ThreadPlaces&& other) noexcept : count_(std::exchange(other.count_, 0)) {}

ThreadPlaces& ThreadPlaces::operator=(ThreadPlaces&& other) noexcept {
    if (this != &other) {
        keep(0);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

ThreadPlaces::~ThreadPlaces() { keep(0); }

void ThreadPlaces::keep(std::size_t kept) {
    if (kept >= count_) return;
    places_taken -= count_ - kept;
    count_ = kept;
}

std::size_t thread_places_left() {
    const std::optional<std::size_t> allowed = threads_allowed_besides_first();
    if (!allowed) return SIZE_MAX;
    const std::size_t taken = places_taken.load();
    return taken >= *allowed ? 0 : *allowed - taken;
}

JobThread::JobThread(std::function<void()> body) {
    // Held in a local, so each early return gives the place back.
    ThreadPlaces place = ThreadPlaces::take(1);
    if (place.count() == 0) return;
    try {
        thread_ = std::thread(std::move(body));
    } catch (const std::exception&) {
        // std::system_error when the system refuses the thread, bad_alloc
        // without memory for it: not started, and its place given back.
        return;
    }
    place_ = std::move(place);
}

JobThread& JobThread::operator=(JobThread&& other) noexcept {
    if (this != &other) {
        // Assigning over a std::thread that is still joinable ends the program, so the old thread
        // is joined first.
        join();
        thread_ = std::move(other.thread_);
        place_ = std::move(other.place_);
    }
    return *this;
}

JobThread::~JobThread() { join(); }

void JobThread::join() {
    if (thread_.joinable()) thread_.join();
    // Only after the join, so the place stays taken while the body may still run.
    place_ = ThreadPlaces();
}

}  // namespace qmx
