// The one way traps go into the store: items (trap files for add, upload
// bodies for the server, stored traps for resign) analysed by a bounded
// number of workers, stored by one writer in groups (each group one
// transaction, as CrashStore::add_trap and finish_group make them), and each
// answered once its group has committed, or failed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "jobs/job_thread.h"
#include "store/crash_store.h"

namespace qmx::store_cli {

// What a stored item leaves that its answer needs no more (the analysis'
// facts, the packed bytes): freed on a worker, off the writer's thread.
class Leftover {
public:
    virtual ~Leftover() = default;
};

template <typename T>
class LeftoverOf final : public Leftover {
public:
    explicit LeftoverOf(T value) : value_(std::move(value)) {}

private:
    T value_;
};

// What an item's store() did to the open group.
enum class Placed {
    nothing_written,        // nothing to store (the analysis failed)
    place_taken,            // a trap added or found stored already, as the store counts them
    written_without_place,  // written and taken back (the file changed while it was read)
};

// One thing to add. Its calls come in this order: analyse() on a worker
// (on the writer when no worker could be started), then on the writer
// store(), leftover() and, once the group it went into has committed or
// failed, answer() (with the failure, for the item whose store() threw).
// An item that comes after a failure that stops the pipeline is destroyed
// unanswered; one submitted after finish() is answered at once, with a
// refusal.
class AddItem {
public:
    virtual ~AddItem() = default;
    // The analysis; no exception leaves it.
    virtual void analyse() = 0;
    // Stores what the analysis gave, in the open group. GROUP_SIZE items
    // that took a place end the group, as they end the store's. A store
    // failure is thrown (StoreError, mostly): the group is then abandoned.
    virtual Placed store(store::CrashStore& store) = 0;
    // What the answer needs no more, moved out after store().
    virtual std::unique_ptr<Leftover> leftover() { return nullptr; }
    // The item's answer: `failure` is null when its group committed (or it
    // had nothing to commit), else the store's failure. No exception leaves it.
    virtual void answer(const store::StoreError* failure) = 0;
};

struct AddPipelineSettings {
    // In what order the writer stores the items: as they were given (add's
    // lines come in its files' order, and the same add commits at the same
    // files), or as their analyses end (an upload waits for no other).
    enum class Order { as_given, as_analysed };
    Order order = Order::as_given;
    // When a group commits besides when it is full: at the end alone, or
    // as soon as no analysed item waits (an upload's answer is not held back
    // for others to come).
    enum class GroupEnd { at_the_end, when_idle };
    GroupEnd group_end = GroupEnd::at_the_end;
    // Items taken for analysis and not yet stored, at most (what waits for
    // the writer stays a few items per worker).
    std::size_t window = 16;
    // After a failed group: nothing more is taken (add), or the next items
    // go on into a new group (the server).
    bool stop_at_failure = true;
    // Held by the writer from a group's first store() to its commit, for a
    // caller that writes with the same store between groups.
    std::mutex* store_lock = nullptr;
    // Run by the writer in the last group, before its commit; a failure
    // fails that group.
    std::function<void(store::CrashStore&)> last_step;
    // Run by the writer as each group begins (the group's transaction
    // begun, under the writer's lock) and before each group's commit (with
    // the group still open: resign's counts of the signatures it moved); a
    // failure fails that group.
    std::function<void(store::CrashStore&)> group_start;
    std::function<void(store::CrashStore&)> before_commit;
    // A group is begun only once GROUP_SIZE items (or all that are left)
    // are analysed, so that the writer's lock is held while they are
    // written, not while they are analysed; the window must hold a group.
    bool whole_groups = false;
    // How long the writer waits after a commit before it begins its next
    // group, so that another process's writer that waits gets its turn
    // (SQLite lets no one queue for its lock).
    std::chrono::milliseconds pause_between_groups{0};
};

// Thread contract: the pipeline is made, run (or started, fed and
// finished) and destroyed by one thread, its owner. submit() may be called
// from any thread between start_writer() and finish(). The workers and the
// writer are threads of its own (JobThread); in run() the owner's thread is
// the writer. The store is used by the writer alone while the pipeline runs
// (and items' analyses may call CrashStore::known_symbol_keys, which is safe
// beside it).
class AddPipeline {
public:
    AddPipeline(store::CrashStore& store, AddPipelineSettings settings);
    AddPipeline(const AddPipeline&) = delete;
    AddPipeline& operator=(const AddPipeline&) = delete;
    // Finishes what was submitted.
    ~AddPipeline();

    // The items that `next` makes one by one (null: no more), analysed by up
    // to `workers` workers and stored by the calling thread; returns once
    // every item is answered and the last group committed, with the first
    // failure of the store if there was one.
    std::optional<store::StoreError> run(const std::function<std::unique_ptr<AddItem>()>& next, unsigned workers);

    // The other way, for items that come from several threads: a writer of
    // its own first (false when it cannot be started: nothing may be
    // submitted then), then workers, as many of `count` as can be started
    // (their number is returned; with none, the writer analyses the items
    // itself).
    bool start_writer();
    unsigned start_workers(unsigned count);
    // Hands an item over; it is answered in time, whatever happens.
    void submit(std::unique_ptr<AddItem> item);
    // Every item submitted answered and the last group committed, then the
    // threads ended.
    void finish();

private:
    void work();
    void write();
    // Under the lock: the next item to analyse and its number, when one can
    // be taken now.
    bool take(std::unique_lock<std::mutex>& lock, std::unique_ptr<AddItem>& item, std::uint64_t& number);
    bool nothing_more_to_take() const;
    void put_analysed(std::unique_ptr<AddItem> item, std::uint64_t number);
    std::unique_ptr<AddItem> next_analysed();
    // Under the lock: whether the writer may store the next item now (with
    // whole_groups, a group's first item waits for the rest of it).
    bool may_store_next() const;
    // The writer's steps, without the lock.
    void store_item(std::unique_ptr<AddItem> item);
    void commit();
    void fail_group(const store::StoreError& failure, std::unique_ptr<AddItem> current);
    void answer_group(const store::StoreError* failure);
    void begin_group_lock();
    // The group begun, and its start step run; false when that failed.
    bool begin_store_group(std::unique_ptr<AddItem>& item);
    void end_group_lock();

    store::CrashStore& store_;
    const AddPipelineSettings settings_;

    std::mutex mutex_;
    std::condition_variable work_ready_;  // for the workers: an item to take, or the end
    std::condition_variable item_ready_;  // for the writer: an item analysed, or one to analyse
    const std::function<std::unique_ptr<AddItem>()>* source_ = nullptr;  // run()
    bool source_done_ = false;
    std::deque<std::unique_ptr<AddItem>> submitted_;  // submit()
    bool closed_ = false;                             // no more submit()
    bool stopped_ = false;                            // a failure stopped it
    std::uint64_t taken_ = 0;                         // items taken for analysis
    std::uint64_t handled_ = 0;                       // of those, passed on by the writer
    // Analysed, waiting for the writer: by number from handled_ on (as
    // given, null where the analysis goes on) or in the order they came.
    std::deque<std::unique_ptr<AddItem>> analysed_;
    std::vector<std::unique_ptr<Leftover>> to_free_;
    unsigned workers_ = 0;    // started
    unsigned held_back_ = 0;  // workers waiting for the window
    bool writer_waits_ = false;

    // The writer's own.
    std::vector<std::unique_ptr<AddItem>> group_;
    std::size_t group_places_ = 0;  // items that took a place in the group
    std::unique_lock<std::mutex> group_lock_;
    std::optional<store::StoreError> first_failure_;

    JobThread writer_;
    std::vector<JobThread> worker_threads_;
    bool finished_ = false;
};

}  // namespace qmx::store_cli
