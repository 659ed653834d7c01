// The one way this program starts a thread, and the one count of the
// threads it runs. Every thread its own code starts is a JobThread, and
// every thread a library starts for it (the server's connection threads, a
// fetch's name lookup) is held as ThreadPlaces while it may run: both take
// places in one budget, the threads the system lets the process run besides
// its first (the limit on a user's processes and threads, where one binds
// the process; no bound otherwise). A thread that has no place left, or that
// the system refuses all the same (another process of the user took the
// room), is not started: its caller does without it (fewer workers, or a
// refusal it states), and the program never ends for it.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace qmx {

// Places in the thread budget, given back with the object.
// Thread contract: take() may be called on any thread at once (the budget's
// count is atomic); one object is used and destroyed by one thread at a time.
class ThreadPlaces {
public:
    ThreadPlaces() = default;
    // Up to `wanted` places: as many as are left, maybe none.
    static ThreadPlaces take(std::size_t wanted);
    ThreadPlaces(ThreadPlaces&& other) noexcept;
    ThreadPlaces& operator=(ThreadPlaces&& other) noexcept;
    ThreadPlaces(const ThreadPlaces&) = delete;
    ThreadPlaces& operator=(const ThreadPlaces&) = delete;
    ~ThreadPlaces();

    std::size_t count() const { return count_; }
    // Gives back the places beyond the first `kept`.
    void keep(std::size_t kept);

private:
    explicit ThreadPlaces(std::size_t count) : count_(count) {}
    std::size_t count_ = 0;
};

// The places left in the budget now; SIZE_MAX when no limit binds.
std::size_t thread_places_left();

// A thread of the program's own, with its place in the budget, joined at
// the latest when the object is destroyed or assigned to.
// Thread contract: made, joined, moved and destroyed by one thread, its
// owner; the body runs on the new thread alone.
class JobThread {
public:
    JobThread() = default;
    // Runs `body` on a thread of its own; a JobThread that is not started()
    // when no place is left or the system refuses the thread (`body` is then
    // not run).
    explicit JobThread(std::function<void()> body);
    JobThread(JobThread&& other) noexcept = default;
    JobThread& operator=(JobThread&& other) noexcept;
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;
    ~JobThread();

    bool started() const { return thread_.joinable(); }
    // Waits for the body to end; nothing when the thread was not started or
    // was joined already.
    void join();

private:
    std::thread thread_;
    ThreadPlaces place_;
};

}  // namespace qmx
