// The add pipeline that add, resign and the server's uploads share: every
// item analysed once and answered once, only after the group it went into
// has committed (its trap is then in the store for another connection), in
// the order given where that is asked; a failed group answers its items with
// the failure and stops the pipeline, or lets the next items go on; and
// items still go through when no worker can be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_thread.h"
#include "store/crash_store.h"
#include "store/sha256.h"
#include "store_cli/add_pipeline.h"
#include "store_world.h"

namespace qmx {
namespace {

using store_cli::AddItem;
using store_cli::AddPipeline;
using store_cli::AddPipelineSettings;
using store_cli::Placed;
using store_testing::StoreTest;

// A trap of its own for each number: its bytes the number's digits.
store::TrapToStore numbered_trap(std::size_t number) {
    const std::string digits = "trap " + std::to_string(number);
    const std::vector<std::uint8_t> bytes(digits.begin(), digits.end());
    store::TrapToStore trap;
    trap.trap_id = store::sha256_hex(bytes);
    trap.size = bytes.size();
    trap.name = std::to_string(number) + ".trp";
    trap.added = "2027-01-02T00:00:00Z";
    trap.packed.push_back(store::pack_chunk(bytes));
    trap.read_hashed = true;
    store::TrapFacts& facts = trap.facts;
    facts.release = "001a";
    facts.release_number = 0x1a;
    facts.program = "QMXSRV.EXE";
    facts.dump_time = "2027-01-01T00:00:00.000";
    facts.signature = "ACCESS_VIOLATION_READ | @0x" + std::to_string(number % 7);
    facts.signature_id = std::string(15, 'a') + std::to_string(number % 7);
    facts.rules_id = "0123456789abcdef";
    facts.run_end = "end_of_file";
    facts.record_count = 1;
    facts.records.push_back({0, "001a", 1, 2, std::nullopt, facts.signature, std::nullopt});
    return trap;
}

// What the items saw, for the test to check once the pipeline has ended.
struct Journal {
    std::string store;
    std::mutex mutex;
    std::vector<std::size_t> answered;  // in the order answered
    std::vector<std::size_t> failed;    // answered with a failure
    std::vector<std::size_t> not_visible;
    std::atomic<int> analyses{0};
    // Items taken for analysis and not yet stored: the most at once.
    std::atomic<long> in_flight{0};
    std::atomic<long> most_in_flight{0};
    std::optional<std::size_t> fail_at;
    // Another connection, to see what has committed.
    std::unique_ptr<store::CrashStore> reader;
};

class NumberedItem final : public AddItem {
public:
    NumberedItem(Journal& journal, std::size_t number) : journal_(journal), number_(number) {}

    void analyse() override {
        const long now = ++journal_.in_flight;
        for (long seen = journal_.most_in_flight;
             now > seen && !journal_.most_in_flight.compare_exchange_weak(seen, now);) {
        }
        ++journal_.analyses;
        trap_ = numbered_trap(number_);
    }
    Placed store(store::CrashStore& store) override {
        --journal_.in_flight;
        if (journal_.fail_at && *journal_.fail_at == number_) {
            throw store::StoreError(store::StoreFault::write_failed, "the disk is gone");
        }
        return store.add_trap(*trap_) == store::AddOutcome::changed_while_read ? Placed::written_without_place
                                                                               : Placed::place_taken;
    }
    void answer(const store::StoreError* failure) override {
        const std::lock_guard<std::mutex> lock(journal_.mutex);
        journal_.answered.push_back(number_);
        if (failure != nullptr) {
            journal_.failed.push_back(number_);
            return;
        }
        if (!journal_.reader->trap(trap_->trap_id)) journal_.not_visible.push_back(number_);
    }

private:
    Journal& journal_;
    std::size_t number_;
    std::optional<store::TrapToStore> trap_;
};

class AddPipelineTest : public StoreTest {
protected:
    AddPipelineTest() {
        writer = std::make_unique<store::CrashStore>(store::CrashStore::open(sqlite_store(), true));
        journal.store = sqlite_store();
        journal.reader = std::make_unique<store::CrashStore>(store::CrashStore::open(sqlite_store(), false));
    }
    std::int64_t stored() { return count(*journal.reader, "SELECT count(*) FROM traps"); }
    // Runs `count` items as add does.
    std::optional<store::StoreError> run(std::size_t items, unsigned workers, AddPipelineSettings settings = {}) {
        AddPipeline pipeline(*writer, std::move(settings));
        std::size_t next = 0;
        return pipeline.run(
            [&]() -> std::unique_ptr<AddItem> {
                if (next >= items) return nullptr;
                return std::make_unique<NumberedItem>(journal, next++);
            },
            workers);
    }

    std::unique_ptr<store::CrashStore> writer;
    Journal journal;
};

std::vector<std::size_t> first_numbers(std::size_t count, std::size_t from = 0) {
    std::vector<std::size_t> numbers;
    for (std::size_t n = from; n < from + count; ++n) numbers.push_back(n);
    return numbers;
}

// Two groups and part of a third; a window of 8 for 4 workers.
constexpr std::size_t ITEMS = 2 * store::GROUP_SIZE + 44;

TEST_F(AddPipelineTest, AnswersEachItemInOrderOnceItsGroupHasCommitted) {
    for (const unsigned workers : {4u, 1u, 0u}) {
        SCOPED_TRACE(workers);
        journal.answered.clear();
        journal.most_in_flight = 0;
        AddPipelineSettings settings;
        settings.window = 8;
        EXPECT_FALSE(run(ITEMS, workers, settings));
        EXPECT_EQ(journal.answered, first_numbers(ITEMS));
        EXPECT_EQ(journal.not_visible, std::vector<std::size_t>{});
        EXPECT_EQ(journal.failed, std::vector<std::size_t>{});
        // The window, and the item the writer is storing besides.
        EXPECT_LE(journal.most_in_flight, 9);
        EXPECT_EQ(stored(), static_cast<std::int64_t>(ITEMS));
    }
    EXPECT_EQ(journal.analyses, static_cast<int>(3 * ITEMS));
    expect_consistent(*journal.reader);
}

TEST_F(AddPipelineTest, AFailedGroupAnswersItsItemsWithTheFailureAndNothingAfterIsTried) {
    // The second group fails at its 15th item.
    const std::size_t failing = store::GROUP_SIZE + 14;
    journal.fail_at = failing;
    const std::optional<store::StoreError> failure = run(ITEMS, 4);
    ASSERT_TRUE(failure);
    EXPECT_EQ(std::string(failure->what()), "the disk is gone");
    EXPECT_EQ(journal.answered, first_numbers(failing + 1));
    EXPECT_EQ(journal.failed, first_numbers(15, store::GROUP_SIZE));
    EXPECT_EQ(journal.not_visible, std::vector<std::size_t>{});
    // The first group alone is in the store.
    EXPECT_EQ(stored(), static_cast<std::int64_t>(store::GROUP_SIZE));
    expect_consistent(*journal.reader);
}

TEST_F(AddPipelineTest, ItemsSubmittedFromManyThreadsAreEachAnsweredAfterTheirCommit) {
    for (const unsigned workers : {3u, 0u}) {
        SCOPED_TRACE(workers);
        journal.answered.clear();
        journal.failed.clear();
        const std::size_t base = workers == 0 ? 1000 : 0;
        // The uploads' settings: as analysed, committed when nothing waits,
        // a failed group leaving the next ones be.
        AddPipelineSettings settings;
        settings.order = AddPipelineSettings::Order::as_analysed;
        settings.group_end = AddPipelineSettings::GroupEnd::when_idle;
        settings.stop_at_failure = false;
        std::mutex store_lock;
        settings.store_lock = &store_lock;
        journal.fail_at = base + 5;
        {
            AddPipeline pipeline(*writer, std::move(settings));
            ASSERT_TRUE(pipeline.start_writer());
            EXPECT_EQ(pipeline.start_workers(workers), workers);
            std::vector<JobThread> senders;
            for (std::size_t sender = 0; sender < 4; ++sender) {
                senders.emplace_back([&, sender] {
                    for (std::size_t k = 0; k < 25; ++k) {
                        pipeline.submit(std::make_unique<NumberedItem>(journal, base + sender * 25 + k));
                    }
                });
                ASSERT_TRUE(senders.back().started());
            }
            senders.clear();
            pipeline.finish();
        }
        std::vector<std::size_t> answered = journal.answered;
        std::sort(answered.begin(), answered.end());
        EXPECT_EQ(answered, first_numbers(100, base));
        EXPECT_EQ(journal.not_visible, std::vector<std::size_t>{});
        // The failing item is answered with its failure, with the items of
        // its group, if any; every other item is stored.
        ASSERT_FALSE(journal.failed.empty());
        EXPECT_NE(std::find(journal.failed.begin(), journal.failed.end(), base + 5), journal.failed.end());
        for (const std::size_t number : journal.failed) {
            EXPECT_FALSE(journal.reader->trap(numbered_trap(number).trap_id)) << number;
        }
    }
    expect_consistent(*journal.reader);
}

TEST_F(AddPipelineTest, AnItemSubmittedAfterTheEndIsAnsweredWithARefusal) {
    AddPipeline pipeline(*writer, {});
    ASSERT_TRUE(pipeline.start_writer());
    pipeline.finish();
    pipeline.submit(std::make_unique<NumberedItem>(journal, 7));
    EXPECT_EQ(journal.answered, std::vector<std::size_t>{7});
    EXPECT_EQ(journal.failed, std::vector<std::size_t>{7});
    EXPECT_EQ(stored(), 0);
}

}  // namespace
}  // namespace qmx
