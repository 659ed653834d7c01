/*
 * Takes items from a source function or from submit(), has them analysed in parallel and stores
 * them from one writer thread, in groups that commit or fail as one. An item goes through take()
 * to its analysis, through put_analysed() into analysed_, and through next_analysed() to
 * store_item(), which keeps it in group_ until commit() or fail_group() has it answered. One mutex
 * guards the queues, the flags and the counters taken_ and handled_, whose difference the window
 * bounds; it is released while an item is analysed, stored or answered. The group and
 * first_failure_ belong to the writer and need no mutex.
 */
#include "store_cli/add_pipeline.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace qmx::store_cli {

namespace {

// An exception that got out would skip put_analysed(): taken_ would stay ahead of handled_ for
// good, and the writer would wait for an item that never comes.
void analyse_safely(AddItem& item) {
    try {
        item.analyse();
    } catch (...) {
        // The item says what became of its analysis when it is stored.
    }
}

void answer_safely(AddItem& item, const store::StoreError* failure) {
    try {
        item.answer(failure);
    } catch (...) {
        // Nothing may leave the writer's loop while the workers run.
    }
}

}  // namespace

AddPipeline::AddPipeline(store::CrashStore& store, AddPipelineSettings settings)
    : store_(store), settings_(std::move(settings)) {}

AddPipeline::~AddPipeline() { finish(); }

std::optional<store::StoreError> AddPipeline::run(const std::function<std::unique_ptr<AddItem>()>& next,
                                                  unsigned workers) {
    {
        // Set before a worker exists: one that saw no source would look in submitted_, find it
        // empty and go to sleep. `next` is kept by address, which holds because finish() joins the
        // workers before run() returns.
        const std::lock_guard<std::mutex> lock(mutex_);
        source_ = &next;
    }
    start_workers(workers);
    write();
    finish();
    return first_failure_;
}

bool AddPipeline::start_writer() {
    writer_ = JobThread([this] { write(); });
    return writer_.started();
}

unsigned AddPipeline::start_workers(unsigned count) {
    unsigned started = 0;
    for (; started < count; ++started) {
        JobThread worker([this] { work(); });
        // The first thread that cannot be started ends the attempt; the pipeline goes on with
        // those it has, even none.
        if (!worker.started()) break;
        worker_threads_.push_back(std::move(worker));
    }
    {
        // The threads already run by now. Until this count is in, the writer still takes items
        // itself and submit() wakes it rather than them; both sides take under the mutex, so no
        // item is taken twice.
        const std::lock_guard<std::mutex> lock(mutex_);
        workers_ += started;
    }
    return started;
}

void AddPipeline::submit(std::unique_ptr<AddItem> item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
        // Too late: answered at once, never lost.
        lock.unlock();
        // The mutex is released first, so that the item's own code does not run under it.
        const store::StoreError refused(store::StoreFault::write_failed, "no more traps are taken");
        answer_safely(*item, &refused);
        return;
    }
    submitted_.push_back(std::move(item));
    const bool by_workers = workers_ != 0;
    lock.unlock();
    if (by_workers) {
        // All of them: one held back by the window would take none.
        work_ready_.notify_all();
    } else {
        item_ready_.notify_one();
    }
}

void AddPipeline::finish() {
    // The destructor calls this again after run() or an explicit finish(). The flag needs no
    // mutex, as the owner's thread alone reads and writes it.
    if (finished_) return;
    finished_ = true;
    {
        // Set under the mutex, so that a thread which has just found closed_ false is already
        // waiting when the notifications below go out.
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    work_ready_.notify_all();
    item_ready_.notify_all();
    writer_.join();
    for (JobThread& worker : worker_threads_) worker.join();
    worker_threads_.clear();
}

bool AddPipeline::nothing_more_to_take() const {
    if (stopped_) return true;
    // With a source, its end alone decides: closed_ is still false while run() writes.
    if (source_ != nullptr) return source_done_;
    return closed_ && submitted_.empty();
}

bool AddPipeline::take(std::unique_lock<std::mutex>&, std::unique_ptr<AddItem>& item, std::uint64_t& number) {
    // With a window of 16, taken_ at 20 and handled_ at 4 nothing is taken until the writer passes
    // an item on.
    if (stopped_ || taken_ - handled_ >= settings_.window) return false;
    if (source_ != nullptr) {
        if (source_done_) return false;
        try {
            // Called with the mutex held: the source is asked by one thread at a time and the
            // numbers follow its order, but a slow source holds up the workers and the writer. One
            // that throws counts as ended.
            item = (*source_)();
        } catch (...) {
            item.reset();
        }
        if (!item) {
            source_done_ = true;
            return false;
        }
    } else {
        if (submitted_.empty()) return false;
        item = std::move(submitted_.front());
        submitted_.pop_front();
    }
    number = taken_++;
    // As given, each item taken has its place in the line.
    if (settings_.order == AddPipelineSettings::Order::as_given) analysed_.emplace_back();
    return true;
}

void AddPipeline::put_analysed(std::unique_ptr<AddItem> item, std::uint64_t number) {
    if (settings_.order == AddPipelineSettings::Order::as_given) {
        // The front slot belongs to number handled_, since next_analysed() pops and counts under
        // one hold of the mutex. With handled_ at 5, item 7 goes into slot 2.
        analysed_[static_cast<std::size_t>(number - handled_)] = std::move(item);
    } else {
        analysed_.push_back(std::move(item));
    }
}

bool AddPipeline::may_store_next() const {
    if (analysed_.empty() || !analysed_.front()) return false;
    // Once a group has an item the rest follow as they come. Without workers the writer must not
    // wait here, as it analyses the items itself.
    if (!settings_.whole_groups || !group_.empty() || workers_ == 0) return true;
    std::size_t ready = 0;
    for (const std::unique_ptr<AddItem>& item : analysed_) {
        if (!item) return false;
        if (++ready >= store::GROUP_SIZE) return true;
    }
    // Every item taken is analysed: the group is all that is left, or the
    // window has room for more.
    return nothing_more_to_take() || taken_ - handled_ >= settings_.window;
}

std::unique_ptr<AddItem> AddPipeline::next_analysed() {
    if (!may_store_next()) return nullptr;
    std::unique_ptr<AddItem> item = std::move(analysed_.front());
    analysed_.pop_front();
    // This makes room in the window before the item is stored: the window counts items up to their
    // handover, not their commit.
    ++handled_;
    return item;
}

void AddPipeline::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // What the writer has stored is freed here, off its thread.
        if (!to_free_.empty()) {
            std::vector<std::unique_ptr<Leftover>> spent;
            spent.swap(to_free_);
            lock.unlock();
            spent.clear();
            lock.lock();
            continue;
        }
        std::unique_ptr<AddItem> item;
        std::uint64_t number = 0;
        if (take(lock, item, number)) {
            lock.unlock();
            analyse_safely(*item);
            lock.lock();
            put_analysed(std::move(item), number);
            if (writer_waits_) item_ready_.notify_one();
            continue;
        }
        if (nothing_more_to_take()) {
            // The writer may be waiting to learn that nothing more comes.
            if (writer_waits_) item_ready_.notify_one();
            break;
        }
        // Counted under the same hold of the mutex that wait() gives up, so the writer cannot miss
        // a worker about to sleep. The wait has no condition of its own; the loop checks
        // everything afresh after it.
        const bool held_back = taken_ - handled_ >= settings_.window;
        if (held_back) ++held_back_;
        work_ready_.wait(lock);
        if (held_back) --held_back_;
    }
}

void AddPipeline::write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (std::unique_ptr<AddItem> item = next_analysed()) {
            // The workers held back are woken together, once every few
            // items and only when some wait: the writer's thread stays out
            // of the kernel for most items. Before it waits, it wakes them
            // whenever there is room (below), so none waits for ever.
            const bool wake = held_back_ != 0 && handled_ % std::max(1u, workers_) == 0;
            lock.unlock();
            if (wake) work_ready_.notify_all();
            store_item(std::move(item));
            lock.lock();
            continue;
        }
        if (workers_ == 0) {
            // No worker: the writer analyses the items itself.
            std::unique_ptr<AddItem> item;
            std::uint64_t number = 0;
            if (take(lock, item, number)) {
                lock.unlock();
                analyse_safely(*item);
                lock.lock();
                put_analysed(std::move(item), number);
                continue;
            }
        }
        // Items still being analysed keep the loop going, after a failure too: they come through
        // next_analysed() and store_item() drops them.
        if (nothing_more_to_take() && taken_ == handled_) break;
        if (!group_.empty() && settings_.group_end == AddPipelineSettings::GroupEnd::when_idle) {
            lock.unlock();
            commit();
            lock.lock();
            continue;
        }
        if (!to_free_.empty()) {
            std::vector<std::unique_ptr<Leftover>> spent;
            spent.swap(to_free_);
            lock.unlock();
            spent.clear();
            lock.lock();
            continue;
        }
        if (held_back_ != 0 && taken_ - handled_ < settings_.window) work_ready_.notify_all();
        writer_waits_ = true;
        item_ready_.wait(lock);
        writer_waits_ = false;
    }
    const bool stopped = stopped_;
    lock.unlock();
    if (stopped) return;
    if (settings_.last_step) {
        begin_group_lock();
        try {
            settings_.last_step(store_);
        } catch (const store::StoreError& failure) {
            fail_group(failure, nullptr);
            return;
        } catch (const std::exception& caught) {
            fail_group(store::StoreError(store::StoreFault::write_failed,
                                         store_.name() + ": the store failed: " + caught.what()),
                       nullptr);
            return;
        }
    }
    commit();
}

void AddPipeline::store_item(std::unique_ptr<AddItem> item) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Returning destroys the item, so those drained after the failure reach neither the store
        // nor an answer.
        if (stopped_) return;  // after a failure that stops it: not tried
    }
    begin_group_lock();
    if (!begin_store_group(item)) return;
    Placed placed = Placed::nothing_written;
    try {
        placed = item->store(store_);
    } catch (const store::StoreError& failure) {
        fail_group(failure, std::move(item));
        return;
    } catch (const std::exception& caught) {
        fail_group(
            store::StoreError(store::StoreFault::write_failed, store_.name() + ": the store failed: " + caught.what()),
            std::move(item));
        return;
    }
    // Without workers the leftover is freed right here, after the mutex is released.
    if (std::unique_ptr<Leftover> spent = item->leftover()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (workers_ != 0) to_free_.push_back(std::move(spent));
    }
    if (placed == Placed::nothing_written && group_.empty()) {
        // Nothing before it waits for a commit, nor does it (what the
        // group's start wrote is committed).
        if (store_.in_group()) {
            commit();
            answer_safely(*item, nullptr);
            return;
        }
        end_group_lock();
        answer_safely(*item, nullptr);
        return;
    }
    group_.push_back(std::move(item));
    // Only a place taken counts: three of them and one item written without a place make four in
    // group_ but a count of 3.
    if (placed == Placed::place_taken && ++group_places_ >= store::GROUP_SIZE) commit();
}

// The item is passed by reference because it stays with the caller on success; on failure it is
// moved into the failed group and answered there.
bool AddPipeline::begin_store_group(std::unique_ptr<AddItem>& item) {
    if (!settings_.group_start || store_.in_group()) return true;
    try {
        store_.begin_group();
        settings_.group_start(store_);
        return true;
    } catch (const store::StoreError& failure) {
        fail_group(failure, std::move(item));
    } catch (const std::exception& caught) {
        fail_group(
            store::StoreError(store::StoreFault::write_failed, store_.name() + ": the store failed: " + caught.what()),
            std::move(item));
    }
    return false;
}

void AddPipeline::commit() {
    // Read before finish_group() closes the group; it decides on before_commit and on the pause.
    const bool was_open = store_.in_group();
    try {
        if (settings_.before_commit && was_open) settings_.before_commit(store_);
        store_.finish_group();
    } catch (const store::StoreError& failure) {
        fail_group(failure, nullptr);
        return;
    } catch (const std::exception& caught) {
        fail_group(
            store::StoreError(store::StoreFault::write_failed, store_.name() + ": the store failed: " + caught.what()),
            nullptr);
        return;
    }
    // The store's lock goes before the answers and the pause, so that other users of the store
    // wait for neither.
    end_group_lock();
    answer_group(nullptr);
    if (was_open && settings_.pause_between_groups.count() > 0) {
        std::this_thread::sleep_for(settings_.pause_between_groups);
    }
}

void AddPipeline::fail_group(const store::StoreError& failure, std::unique_ptr<AddItem> current) {
    // The group is abandoned while its lock is still held. Its earlier items get the same failure
    // as the current one, since their writes were in the same group.
    store_.abandon_group();
    end_group_lock();
    if (!first_failure_) first_failure_ = failure;
    if (current) {
        try {
            group_.push_back(std::move(current));
        } catch (...) {
            // A push_back that cannot get memory leaves `current` unmoved, so it can still be
            // answered here.
            answer_safely(*current, &failure);
        }
    }
    answer_group(&failure);
    if (!settings_.stop_at_failure) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    // Sleeping workers must wake to see stopped_ and end, or finish() would wait to join them.
    work_ready_.notify_all();
}

void AddPipeline::answer_group(const store::StoreError* failure) {
    for (const std::unique_ptr<AddItem>& item : group_) answer_safely(*item, failure);
    group_.clear();
    group_places_ = 0;
}

void AddPipeline::begin_group_lock() {
    // Called for each item, but locks once per group: locking a std::mutex again on the thread
    // that holds it is undefined.
    if (settings_.store_lock != nullptr && !group_lock_.owns_lock()) {
        group_lock_ = std::unique_lock<std::mutex>(*settings_.store_lock);
    }
}

void AddPipeline::end_group_lock() {
    if (group_lock_.owns_lock()) group_lock_.unlock();
}

}  // namespace qmx::store_cli
