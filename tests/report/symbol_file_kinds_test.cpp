// Symbol files of every kind through the built tool: whole standard output
// and exit status for a record whose one module's symbol file is a FIFO, a
// device, a directory, empty, cut short, named in another letter case, of
// 4 GiB or more, or under a symbol directory that does not exist. Nothing
// waits: a run that did would be ended by the wrapper and fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;
using testing::ModuleFields;
using testing::RecordFields;
using testing::ScratchDirectory;

// The trap record's module entry and the symbol files carry this same stamp, so a date mismatch
// warning in the output means that the stamp of QMXKRN's symbol file was not read.
const std::uint64_t STAMP = testing::file_time_of(2026, 11, 30, 18, 42, 10);

// What the report writes before the DLL list. The two "not present" blocks are there because these
// tests set neither an exception nor a context record.
const std::string HEADING =
    "\n\nDate - 2026:12:22    Time - 15:4:5:6\n"
    "The following information is for pid <1234> tid <42>\n"
    "\n\n------------------Exception Record section not present-----------------\n"
    "\n\n------------------Context Record section not present-----------------\n"
    "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\n";
// Kept apart from HEADING because a failure to open the EXE's own symbol file is reported between
// the two, as the missing directory test expects.
const std::string LIST_HEADING = "\n\nDLL Addresses:\n--------------\n\n";
const std::string KRN_LINE = "\nThe DLL is <C:\\QMX\\BIN\\QMXKRN.DLL>\n";
// The line for a module without symbols: both addresses in the angle brackets are zero, while the
// entry point address still comes from the trap record (0x30000250).
const std::string UNRELOCATED = "DLL <QMXKRN  > is loaded <00000000, 00000000> <krn_entry_point> address is 30000250\n";
// A stamp of zero is the start of the file time epoch, 01/01/1601, so this is the warning for a
// symbol file whose stamp was never read. The expected texts hold it twice in a row.
const std::string ZERO_STAMP_WARNING =
    "WARNING .date mismatch for QMXKRN [dbg = 01/01/1601 00:00:00] [trapfile = 11/30/2026 18:42:10]\n";
// The single stack word 0x11111111 that each record holds gives the one dump line, at offset
// 00000000.
const std::string AFTER_LIST =
    "\n++++++++++++++++++++++++++++++++++++++++++++\n"
    "\nStack calling chain: \n--EBP -----EIP-----ARGS-- \n"
    "\n/*----- Stack Bottom ---*/  \n 00000000 :11111111 ....\n/*----- Stack Top -----*/\n";

// The two offsets let the output show how much was loaded. The record puts krn_entry_point at
// 0x30000250, so the base is 0x30000250 - 0x250 = 0x30000000, and the last symbol, krn_loop, lies
// at 0x30000600.
Bytes krn_symbols() {
    return build_symbol_file(STAMP, {{0x250, "krn_entry_point", "krn"}, {0x600, "krn_loop", "krn"}});
}

// One kind of symbol file. The name becomes part of the test's name, so it must be unique and hold
// just letters, digits and underscores.
struct KindCase {
    std::string name;
    std::function<void(const ScratchDirectory& symbols)> make;  // QMXKRN's symbol file
    // The lines between KRN_LINE and the end of the list; "{dir}" stands for
    // the symbol directory.
    std::string krn_lines;
};

// Puts the directory in place of each "{dir}". The search starts again from the front after every
// replacement, so the directory itself must not contain "{dir}".
std::string with_directory(std::string text, const std::string& directory) {
    for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
        // 5 is the length of "{dir}".
        text.replace(at, 5, directory);
    }
    return text;
}

// The cases are built before any scratch directory exists, hence the "{dir}" mark in the texts
// that name a path. Kinds that fail to open put a "Can't open" line before the unloaded text; a
// FIFO, a device, an empty file and one too short for its stamp give the unloaded text alone.
std::vector<KindCase> kind_cases() {
    const std::string unloaded = UNRELOCATED + ZERO_STAMP_WARNING + ZERO_STAMP_WARNING;
    return {
#if !defined(_WIN32)  // no FIFOs on Windows, and no symbolic link to a device
        {"fifo_without_a_writer",
         [](const ScratchDirectory& symbols) {
             // Opening a FIFO for reading normally blocks until a writer appears, and none ever
             // does here.
             if (::mkfifo(symbols.file("QMXKRN.dbg").c_str(), 0600) != 0) ADD_FAILURE() << "no FIFO";
         },
         unloaded},
            {"device",
             [](const ScratchDirectory& symbols) {
                 // A link is enough to present a device under the expected name, as creating a
                 // device node would take special rights. Reading /dev/null gives end of file at
                 // once.
                 std::filesystem::create_symlink("/dev/null", symbols.file("QMXKRN.dbg"));
             },
             unloaded},
#endif
            {"directory",
             [](const ScratchDirectory& symbols) { std::filesystem::create_directory(symbols.file("QMXKRN.dbg")); },
             "Can't open {dir}\\QMXKRN.dbg rc = " + std::to_string(testing::DIRECTORY_AS_FILE) + "\n" + unloaded},
            {"empty", [](const ScratchDirectory& symbols) { symbols.write("QMXKRN.dbg", Bytes{}); }, unloaded},
            {"shorter_than_its_stamp",
             [](const ScratchDirectory& symbols) {
                 const Bytes whole = krn_symbols();
                 // Five bytes are fewer than a 64-bit stamp needs, so the stamp counts as zero and
                 // both warnings follow.
                 symbols.write("QMXKRN.dbg", Bytes(whole.begin(), whole.begin() + 5));
             },
             unloaded},
            {"last_record_cut_short",
             [](const ScratchDirectory& symbols) {
                 const Bytes whole = krn_symbols();
                 // Losing three bytes spoils just the last record, krn_loop. The stamp and
                 // krn_entry_point survive, so there is no warning and the range ends at 30000250
                 // instead of 30000600.
                 symbols.write("QMXKRN.dbg", Bytes(whole.begin(), whole.end() - 3));
             },
             "DLL <QMXKRN  > is loaded <30000000, 30000250> <krn_entry_point> address is 30000250\n"},
            {"named_in_another_case",
             [](const ScratchDirectory& symbols) { symbols.write("Qmxkrn.DBG", krn_symbols()); },
             "DLL <QMXKRN  > is loaded <30000000, 30000600> <krn_entry_point> address is 30000250\n"},
            {"missing", [](const ScratchDirectory&) {},
             "Can't open {dir}\\QMXKRN.dbg rc = " + std::to_string(testing::NO_SUCH_FILE) + "\n" + unloaded},
    };
}

class SymbolFileKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SymbolFileKinds, TheRunWritesTheUsualLinesAndGoesOn) {
    ScratchDirectory symbols;
    ScratchDirectory work;
    // The EXE's symbol file is present and valid, so it adds no message and the differences
    // between cases come from QMXKRN alone.
    symbols.write("QMXSRV.dbg", build_symbol_file(STAMP, {{0x1000, "main", "srv"}}));
    GetParam().make(symbols);
    RecordFields record;
    record.modules = {ModuleFields{0, 1, 0x30000250, STAMP, "C:\\QMX\\BIN\\QMXKRN.DLL"}};
    record.stack_words = {0x11111111};
    work.write("crash.trp", testing::build_trap_file({record}));

    testing::ToolOptions options;
    // Keeps the run independent of the time zone of the machine.
    options.environment["TZ"] = "UTC0";
#if !defined(_WIN32)
    // If the tool hangs, timeout ends it after 60 seconds and returns a status of its own, so both
    // checks below fail instead of the test run standing still.
    options.wrapper = {"timeout", "60"};
#endif  // Windows has no FIFO to wait on, nor the timeout command
    const testing::ToolRun run = testing::run_tool({"-p", symbols.path(), work.file("crash.trp")}, options);
    EXPECT_EQ(run.standard_output, HEADING + LIST_HEADING + KRN_LINE +
                                       with_directory(GetParam().krn_lines, symbols.path()) + AFTER_LIST +
                                       "end of processing for file " + work.file("crash.trp") + "\n");
    // The status is the same for every kind: an unusable symbol file does not change it.
    EXPECT_EQ(run.status, 4);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SymbolFileKinds, ::testing::ValuesIn(kind_cases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// A plain test may share the suite name, because the parameterized ones are registered under the
// prefix "Kinds/".
TEST(SymbolFileKinds, ASymbolDirectoryThatDoesNotExistGivesTheExactNameMessages) {
    ScratchDirectory work;
    RecordFields record;
    record.modules = {ModuleFields{0, 1, 0x30000250, STAMP, "C:\\QMX\\BIN\\QMXKRN.DLL"}};
    record.stack_words = {0x11111111};
    work.write("crash.trp", testing::build_trap_file({record}));
    // This path is never created.
    const std::string directory = work.file("none");
    // The code for a missing directory is kept distinct from NO_SUCH_FILE, which the "missing"
    // case expects when the directory exists but the file does not.
    const std::string NO_DIRECTORY = std::to_string(testing::NO_SUCH_DIRECTORY);
    testing::ToolOptions options;
    options.environment["TZ"] = "UTC0";
    const testing::ToolRun run = testing::run_tool({"-p", directory, work.file("crash.trp")}, options);
    // The EXE's symbol file is tried before the list is started, so its message precedes
    // LIST_HEADING. It brings no date warning, unlike the one for QMXKRN.
    EXPECT_EQ(run.standard_output, HEADING + "Can't open " + directory + "\\QMXSRV.dbg rc = " + NO_DIRECTORY + "\n" +
                                       LIST_HEADING + KRN_LINE + "Can't open " + directory + "\\QMXKRN.dbg rc = " +
                                       NO_DIRECTORY + "\n" + UNRELOCATED + ZERO_STAMP_WARNING + ZERO_STAMP_WARNING +
                                       AFTER_LIST + "end of processing for file " + work.file("crash.trp") + "\n");
    EXPECT_EQ(run.status, 4);
}

// A file of 4 GiB or more is refused, never read as its size modulo 4 GiB
// (its records are addressed by 32-bit offsets).
TEST(SymbolFileKinds, AFileOf4GiBOrMoreIsRefusedAsTooLargeForMemory) {
    ScratchDirectory symbols;
    ScratchDirectory work;
    symbols.write("QMXSRV.dbg", build_symbol_file(STAMP, {{0x1000, "main", "srv"}}));
    Bytes big = krn_symbols();
    symbols.write("QMXKRN.dbg", big);
    std::error_code error;
    // The size modulo 4 GiB is exactly that of the valid file. A size kept in 32 bits would
    // therefore load both symbols and print 30000600 rather than refuse the file.
    std::filesystem::resize_file(symbols.file("QMXKRN.dbg"), (1ull << 32) + big.size(), error);
    const std::optional<std::uint64_t> allocated = testing::allocated_size(symbols.file("QMXKRN.dbg"));
    // More than 1 MiB (2048 * 512 bytes) on disk means that the gap was really filled, so the test
    // is skipped. The optional is read only after it is known to hold a value.
    if (error || !allocated || *allocated > 2048 * 512) {
        GTEST_SKIP() << "this file system cannot make a sparse file of 4 GiB";
    }
    RecordFields record;
    record.modules = {ModuleFields{0, 1, 0x30000250, STAMP, "C:\\QMX\\BIN\\QMXKRN.DLL"}};
    record.stack_words = {0x11111111};
    work.write("crash.trp", testing::build_trap_file({record}));
    testing::ToolOptions options;
    options.environment["TZ"] = "UTC0";
    const testing::ToolRun run = testing::run_tool({"-p", symbols.path(), work.file("crash.trp")}, options);
    // The refusal has its own message, with a space before the line end, and then goes on as for
    // any module without symbols.
    EXPECT_EQ(run.standard_output, HEADING + LIST_HEADING + KRN_LINE + "Can't get memory to read " + symbols.path() +
                                       "\\QMXKRN.dbg \n" + UNRELOCATED + ZERO_STAMP_WARNING + ZERO_STAMP_WARNING +
                                       AFTER_LIST + "end of processing for file " + work.file("crash.trp") + "\n");
    EXPECT_EQ(run.status, 4);
}

}  // namespace
}  // namespace qmx
