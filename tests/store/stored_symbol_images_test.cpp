// The images of stored symbol files, kept by SHA-256 for the runs over
// stored traps: the traps that share a file read it back once; the least
// recently used images are let go beyond the limit of bytes; and a trap is
// analysed the same with the images kept as with images of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scoped_time_zone.h"
#include "signature/signature_rules.h"
#include "store_cli/store_analysis.h"
#include "store_cli/stored_symbol_files.h"
#include "store_world.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace store_testing;
namespace world = testing::world;

std::shared_ptr<const SymbolImage> image_of_size(std::size_t size) {
    return std::make_shared<const SymbolImage>(FileImage(Bytes(size, 0)), std::nullopt);
}

TEST(StoredSymbolImages, KeepTheMostRecentlyUsedWithinTheLimit) {
    store::StoredSymbolImages images(2500);
    const auto a = image_of_size(1000), b = image_of_size(1000), c = image_of_size(1000);
    images.keep("a", a);
    images.keep("b", b);
    EXPECT_EQ(images.find("a"), a);  // a is now the most recently used
    images.keep("c", c);             // b goes
    EXPECT_EQ(images.find("b"), nullptr);
    EXPECT_EQ(images.find("a"), a);
    EXPECT_EQ(images.find("c"), c);
    EXPECT_EQ(images.bytes_kept(), 2000u);
    // An image kept already stays; one bigger than the limit is not kept.
    images.keep("a", image_of_size(10));
    EXPECT_EQ(images.find("a"), a);
    images.keep("big", image_of_size(2501));
    EXPECT_EQ(images.find("big"), nullptr);
    EXPECT_EQ(images.images_kept(), 3u);
    EXPECT_EQ(images.bytes_kept(), 2000u);
}

// The workers of a resign begin together: the first to want a file makes
// its image, the others wait for that one instead of each making its own.
TEST(StoredSymbolImages, AFileClaimedIsMadeOnceAndWaitedFor) {
    store::StoredSymbolImages images;
    bool mine = false;
    EXPECT_EQ(images.find_or_claim("a", mine), nullptr);
    EXPECT_TRUE(mine);
    EXPECT_EQ(images.find_or_claim("a", mine), nullptr);
    EXPECT_FALSE(mine);  // another thread's to make
    const auto a = image_of_size(1000);
    std::shared_ptr<const SymbolImage> waited;
    std::thread waiter([&] { waited = images.wait("a"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    images.keep("a", a);
    waiter.join();
    EXPECT_EQ(waited, a);
    EXPECT_EQ(images.find_or_claim("a", mine), a);
    EXPECT_FALSE(mine);
    // A claim given back without an image: the one who waits makes it.
    EXPECT_EQ(images.find_or_claim("b", mine), nullptr);
    EXPECT_TRUE(mine);
    std::thread second([&] { waited = images.wait("b"); });
    images.give_up("b");
    second.join();
    EXPECT_EQ(waited, nullptr);
    EXPECT_EQ(images.find_or_claim("b", mine), nullptr);
    EXPECT_TRUE(mine);
    EXPECT_EQ(images.images_kept(), 1u);
}

class StoredImagesOfTraps : public StoreTest {};

TEST_F(StoredImagesOfTraps, TrapsThatShareSymbolFilesReadThemBackOnce) {
    QMX_REQUIRE_TIME_ZONE("UTC0");
    testing::ScopedTimeZone zone("UTC0");
    world::write_symbol_directory(dir);
    const std::vector<Bytes> traps = {
        testing::build_trap_file({world::sql_read_fault(), world::waiting_thread(3020)}),
        testing::build_trap_file({world::thread_at(world::MEM_POOL_GET + 4)}),
    };
    std::vector<std::string> arguments{"add", "-p", "syms"};
    for (std::size_t i = 0; i < traps.size(); ++i) {
        dir.write("t" + std::to_string(i) + ".trp", traps[i]);
        arguments.push_back("t" + std::to_string(i) + ".trp");
    }
    ASSERT_EQ(on_store(sqlite_store(), arguments).status, 0);

    store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
    const SignatureRules rules = default_signature_rules();
    store::StoredSymbolImages shared;
    for (const Bytes& bytes : traps) {
        const std::optional<store::StoredTrap> trap = crash_store.trap(store::sha256_hex(bytes));
        ASSERT_TRUE(trap);
        ASSERT_EQ(trap->symbols.size(), 4u);
        std::string error;
        const std::optional<store::TrapFacts> with_shared =
            store::reanalyse_stored_trap(crash_store, *trap, rules, 0, shared, error);
        ASSERT_TRUE(with_shared) << error;
        store::StoredSymbolImages own;
        const std::optional<store::TrapFacts> with_own =
            store::reanalyse_stored_trap(crash_store, *trap, rules, 0, own, error);
        ASSERT_TRUE(with_own) << error;
        EXPECT_EQ(own.images_kept(), 4u);
        EXPECT_EQ(with_shared->signature, trap->facts.signature);
        EXPECT_EQ(with_shared->signature_id, trap->facts.signature_id);
        EXPECT_EQ(with_own->signature_id, trap->facts.signature_id);
        ASSERT_EQ(with_shared->records.size(), trap->facts.records.size());
        for (std::size_t r = 0; r < trap->facts.records.size(); ++r) {
            EXPECT_EQ(with_shared->records[r].signature, trap->facts.records[r].signature);
        }
    }
    // Four files, each read back and indexed once for both traps.
    EXPECT_EQ(shared.images_kept(), 4u);
    EXPECT_NE(crash_store.trap(store::sha256_hex(traps[0]))->facts.signature.find("QMXSQL!sql_execute"),
              std::string::npos);
}

TEST_F(StoredImagesOfTraps, ASymbolFileTheStoreCannotGiveBackIsAnErrorBeforeAnyOutput) {
    world::write_symbol_directory(dir);
    const Bytes bytes = testing::build_trap_file({world::sql_read_fault()});
    dir.write("t.trp", bytes);
    ASSERT_EQ(on_store(sqlite_store(), {"add", "-p", "syms", "t.trp"}).status, 0);
    store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
    std::optional<store::StoredTrap> trap = crash_store.trap(store::sha256_hex(bytes));
    ASSERT_TRUE(trap);
    ASSERT_FALSE(trap->symbols.empty());
    trap->symbols[0].sha = std::string(64, '0');  // names no blob
    std::string text, errors, error;
    OutputStream out(text), err(errors);
    RunContext context{out, err};
    store::StoredSymbolImages images;
    const RunOutcome outcome = store::run_stored_trap(crash_store, *trap, CommandLine(), context, images, error);
    out.flush();
    EXPECT_EQ(outcome.exit_status, -1);
    EXPECT_EQ(error, sqlite_store() + ": the symbol file " + trap->symbols[0].name + " cannot be read back");
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace qmx
