// A module list's symbol files loaded ahead of its lines, on one thread and on
// four: what the requests then come to (outcome, path, error code and the
// messages they write), and every slot afterwards, are those of loading each
// file at its request, whatever the number of threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform_texts.h"
#include "symbols/symbol_loader.h"
#include "odd_symbol_files.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;
using testing::ScratchDirectory;

const Bytes SRV = build_symbol_file(1, {{0x1000, "main", "srv"}, {0x2340, "srv_end", "srv"}});
const Bytes SYS = build_symbol_file(2, {{0x100, "qmx_module_anchor", "sys"}, {0x180, "rtk_second_anchor", "sys"}});
const Bytes KRN = build_symbol_file(3, {{0x250, "krn_entry_point", "krn"}});

// A file whose last record claims more bytes than the file holds.
Bytes cut_file() {
    Bytes file = build_symbol_file(4, {{0x10, "qmx_module_anchor", "log"}});
    testing::put_u32(file, 0x20);
    testing::put_u16(file, 200);
    file.insert(file.end(), {'a', 'b'});
    return file;
}

// The requests of one module list: the executable, then its entries' rows,
// QMXCAT (row 7, missing) twice.
const std::vector<SymbolFileRequest> REQUESTS = {{EXE_SLOT, "QMXSRV"}, {0, "QMXSYS"}, {1, "QMXKRN"},  {2, "QMXMEM"},
                                                 {3, "QMXIO"},         {4, "QMXNET"}, {5, "QMXLOCK"}, {6, "QMXLOG"},
                                                 {7, "QMXCAT"},        {9, "QMXOPT"}, {7, "QMXCAT"},  {53, "QMXSYS"}};

class SymbolPreparation : public ::testing::Test {
protected:
    // A symbol directory with a file of every kind: whole files, one named in
    // another letter case, a directory, a FIFO without a writer, a device, an
    // empty file, a file cut short, a missing one and a link to nothing.
    SymbolPreparation() {
        symbols.write("QMXSRV.dbg", SRV);
        symbols.write("QMXSYS.dbg", SYS);
        symbols.write("qmxkrn.DBG", KRN);
        testing::write_odd_symbol_files(symbols, cut_file());
    }

    std::string path(const std::string& module_name) const { return directory + module_name + ".dbg"; }

    // The module list's requests, each loaded at its turn, after the list's
    // files were prepared on `threads` threads (0: not prepared); the
    // messages they write.
    std::string load_list(ModuleTable& table, unsigned threads) { return load_list_results(table, threads).text; }

    struct ListLoad {
        std::string text;
        std::vector<SymbolLoadResult> results;
    };
    ListLoad load_list_results(ModuleTable& table, unsigned threads) {
        DirectoryListingCache listings;
        const SymbolLoading loading{directory, listings, file_image_source(), threads};
        if (threads > 0) prepare_symbol_files(table, loading, REQUESTS);
        ListLoad list;
        OutputStream report(list.text);
        for (const SymbolFileRequest& request : REQUESTS) {
            list.results.push_back(try_load_symbol_file(table, loading, request.module_name, request.slot));
            report.write(symbol_load_message(list.results.back()));
        }
        report.flush();
        return list;
    }

    ScratchDirectory symbols;
    std::string directory = symbols.path() + "\\";
};

struct SlotState {
    bool loaded;
    Bytes image;
    std::uint32_t image_size;
    bool operator==(const SlotState&) const = default;
};

std::vector<SlotState> states_of(const ModuleTable& table) {
    std::vector<SlotState> states;
    for (const ModuleRecord& record : table.slots) {
        states.push_back({record.loaded, Bytes(record.image.begin(), record.image.end()), record.image_size});
    }
    return states;
}

TEST_F(SymbolPreparation, EveryKindOfFileGivesTheMessagesAndSlotsOfALoadAtItsRequest) {
    const std::string expected =
        "Can't open " + path("QMXMEM") + " rc = " + std::to_string(testing::DIRECTORY_AS_FILE) + "\n" + "Can't open " +
        path("QMXCAT") + " rc = " + std::to_string(testing::NO_SUCH_FILE) + "\n" + "Can't open " + path("QMXOPT") +
        " rc = " + std::to_string(testing::NO_SUCH_FILE) + "\n" + "Can't open " + path("QMXCAT") +
        " rc = " + std::to_string(testing::NO_SUCH_FILE) + "\n";
    ModuleTable at_requests;
    const ListLoad unprepared = load_list_results(at_requests, 0);
    EXPECT_EQ(unprepared.text, expected);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        ModuleTable prepared;
        const ListLoad list = load_list_results(prepared, threads);
        EXPECT_EQ(list.text, expected);
        EXPECT_EQ(list.results, unprepared.results);
        EXPECT_EQ(states_of(prepared), states_of(at_requests));
    }
    // Each slot's first request loaded it; a second one finds it loaded.
    using Outcome = SymbolLoadResult::Outcome;
    const Outcome expected_outcomes[] = {Outcome::loaded,      Outcome::loaded,      Outcome::loaded,
                                         Outcome::cannot_open, Outcome::loaded,      Outcome::loaded,
                                         Outcome::loaded,      Outcome::loaded,      Outcome::cannot_open,
                                         Outcome::cannot_open, Outcome::cannot_open, Outcome::loaded};
    ASSERT_EQ(unprepared.results.size(), REQUESTS.size());
    for (std::size_t i = 0; i < REQUESTS.size(); ++i) {
        EXPECT_EQ(unprepared.results[i].outcome, expected_outcomes[i]) << i;
        EXPECT_EQ(unprepared.results[i].path, path(std::string(REQUESTS[i].module_name))) << i;
    }
    ModuleTable again = at_requests;
    EXPECT_EQ(load_list_results(again, 4).results[0].outcome, Outcome::already_loaded);

    const std::array<ModuleRecord, SLOT_COUNT>& slots = at_requests.slots;
    EXPECT_EQ(slots[EXE_SLOT].image, SRV);
    EXPECT_EQ(slots[0].image, SYS);
    EXPECT_EQ(slots[53].image, SYS);
    EXPECT_EQ(slots[1].image, KRN);
    for (std::size_t empty : {3, 4, 5}) {
        EXPECT_TRUE(slots[empty].loaded) << empty;
        EXPECT_TRUE(slots[empty].image.empty()) << empty;
    }
    EXPECT_EQ(slots[6].image, cut_file());
    EXPECT_EQ(slots[6].image.index().record_count(), 1u);
    for (std::size_t unloaded : {2, 7, 9}) EXPECT_FALSE(slots[unloaded].loaded) << unloaded;
}

TEST_F(SymbolPreparation, ALoadedSlotIsNeitherPreparedNorReadAgain) {
    ModuleTable table;
    load_list(table, 4);
    std::filesystem::remove(symbols.file("QMXSRV.dbg"));
    symbols.write("QMXSRV.dbg", build_symbol_file(9, {}));
    EXPECT_EQ(load_list(table, 4).find("QMXSRV"), std::string::npos);
    EXPECT_EQ(table.slots[EXE_SLOT].image, SRV);
}

// The first request of a slot whose prepared load failed writes that failure;
// a later request of the same list tries again, as it did before files were
// prepared.
TEST_F(SymbolPreparation, ALaterRequestOfAFailedSlotTriesAgain) {
    ModuleTable table;
    DirectoryListingCache listings;
    const SymbolLoading loading{directory, listings, file_image_source(), 4};
    prepare_symbol_files(table, loading, REQUESTS);
    symbols.write("QMXCAT.dbg", build_symbol_file(5, {{0x10, "qmx_module_anchor", "cat"}}));
    std::string text;
    OutputStream report(text);
    load_symbol_file(table, loading, "QMXCAT", 7, report);
    load_symbol_file(table, loading, "QMXCAT", 7, report);
    report.flush();
    EXPECT_EQ(text, "Can't open " + path("QMXCAT") + " rc = " + std::to_string(testing::NO_SUCH_FILE) + "\n");
    EXPECT_TRUE(table.slots[7].loaded);
}

// A failure prepared for one name is not written for a request by another.
TEST_F(SymbolPreparation, AFailurePreparedForOneNameIsNotReportedForAnother) {
    ModuleTable table;
    DirectoryListingCache listings;
    const SymbolLoading loading{directory, listings, file_image_source(), 4};
    const std::vector<SymbolFileRequest> requests = {{EXE_SLOT, "QMXNONE"}};
    prepare_symbol_files(table, loading, requests);
    std::string text;
    OutputStream report(text);
    load_symbol_file(table, loading, "QMXSRV", EXE_SLOT, report);
    report.flush();
    EXPECT_EQ(text, "");
    EXPECT_EQ(table.slots[EXE_SLOT].image, SRV);
}

// A file of 4 GiB or more: its records could not be addressed by 32-bit
// offsets, and its size cut to 32 bits would read another file; it is
// refused as a file that memory cannot hold.
TEST_F(SymbolPreparation, AFileOf4GiBOrMoreIsRefusedAsTooLargeForMemory) {
    for (const std::uint64_t size : {1ull << 32, (1ull << 32) + 128}) {
        SCOPED_TRACE(size);
        const std::string big = symbols.file("QMXSQL.dbg");
        symbols.write("QMXSQL.dbg", Bytes{});
        std::error_code error;
        std::filesystem::resize_file(big, size, error);
        const std::optional<std::uint64_t> allocated = testing::allocated_size(big);
        if (error || !allocated || *allocated > 2048 * 512) {
            std::filesystem::remove(big, error);
            GTEST_SKIP() << "this file system cannot make a sparse file of " << size << " bytes";
        }
        for (const unsigned threads : {0u, 1u, 4u}) {
            ModuleTable table;
            DirectoryListingCache listings;
            const SymbolLoading loading{directory, listings, file_image_source(), threads};
            const std::vector<SymbolFileRequest> requests = {{8, "QMXSQL"}};
            if (threads > 0) prepare_symbol_files(table, loading, requests);
            std::string text;
            OutputStream report(text);
            load_symbol_file(table, loading, "QMXSQL", 8, report);
            report.flush();
            EXPECT_EQ(text, "Can't get memory to read " + path("QMXSQL") + " \n") << threads;
            EXPECT_FALSE(table.slots[8].loaded) << threads;
        }
    }
}

}  // namespace
}  // namespace qmx
