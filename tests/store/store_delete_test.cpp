// delete counts again once for all the traps it removes: it takes no longer
// than add took to store the same traps, on SQLite and PostgreSQL, however
// many of them share a signature with the traps that stay.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

class StoreDelete : public EitherStore {};

TEST_P(StoreDelete, TakesNoLongerThanAddTookForTheSameTraps) {
    constexpr int KEPT = 3000, DELETED = 3000;
    const std::string store = new_store();
    // Every trap of one signature, the kept ones in releases 001a and the
    // deleted ones in 001b, over several days.
    std::vector<std::string> kept{"add"}, deleted{"add"}, ids{"delete"};
    for (int n = 0; n < KEPT + DELETED; ++n) {
        const bool goes = n >= KEPT;
        const Bytes trap = small_trap(goes ? 0x1b : 0x1a, 0x10001000, 1 + n % 28, static_cast<std::uint32_t>(n + 1));
        const std::string name = "t" + std::to_string(n) + ".dmp";
        dir.write(name, trap);
        (goes ? deleted : kept).push_back(name);
        if (goes) ids.push_back(store::sha256_hex(trap));
    }
    ASSERT_EQ(on_store(store, kept).status, 0);
    const std::string top_before = on_store(store, {"top"}).standard_output;
    const auto add_start = std::chrono::steady_clock::now();
    const ToolRun added = on_store(store, deleted);
    const auto add_time = std::chrono::steady_clock::now() - add_start;
    ASSERT_EQ(added.status, 0) << added.standard_error;

    const auto delete_start = std::chrono::steady_clock::now();
    const ToolRun removed = on_store(store, ids);
    const auto delete_time = std::chrono::steady_clock::now() - delete_start;
    EXPECT_EQ(removed.status, 0) << removed.standard_error;
    EXPECT_EQ(removed.standard_output, "Deleted " + std::to_string(DELETED) + " traps.\n");
    EXPECT_LE(delete_time, add_time) << "delete "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(delete_time).count()
                                     << " ms, add "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(add_time).count()
                                     << " ms";
    // The counts are those of the traps that stay.
    EXPECT_EQ(on_store(store, {"top"}).standard_output, top_before);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    expect_consistent(crash_store);
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreDelete, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

}  // namespace
}  // namespace qmx
