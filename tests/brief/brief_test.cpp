// --brief over built trap files: the whole standard output, the exit status
// and standard error, for complete files, files cut short, files without an
// exception, with many records, without symbols; beside an outfile, whose
// report stays that of a run without --brief.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using testing::Bytes;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// Feeds trap files to the tool with --brief and compares what it prints with texts written out in
// full or in part. A test describes records as RecordFields, brief turns them into the bytes of a
// trap file, and run stores those as in.trp, starts the tool and hands back its status and both
// output streams; tests that need damaged or unusual input call run with bytes of their own.
// failing_thread is the record that many of the tests start from, so a change to it moves
// addresses, chain lines and signature ids in many expected texts at once. The last test leaves
// the fixture aside and reads the ready-made files in examples/.
const std::uint64_t OLDER_TIME = testing::file_time_of(2026, 10, 2, 7, 15, 0);

// The server thread that fails, with the sample's chain: its own frame, the
// exception handler with its argument, an invalid entry, two more.
RecordFields failing_thread() {
    // The base record supplies the exception, the registers and the code; the chain it came with
    // is replaced as a whole by the assignment below, so no frame of the base is left to shift the
    // entry numbers.
    RecordFields record = sql_read_fault();
    // The first member of an entry is its frame pointer and the second its return address. The
    // second entry's last member comes out as the handler argument, QMXSQL!sql_fetch_row+0x12. The
    // third entry's pointer, 0012FF48, lies below the 0012FF50 before it, and the tests expect it
    // as "invalid entry". The fourth has pointer 0 and is still expected as an ordinary entry, so
    // zero and invalid are two different things here.
    record.frames = {{0x0012FF30, SQL_EXECUTE + 0x2A, 0x003A1F08, 1, 0},
                     {0x0012FF50, RTKXHNDL + 0x50, 3, 0x0012FF7C, SQL_FETCH_ROW + 0x12},
                     {0x0012FF48, 0x10101234, 0, 0, 0},
                     {0, DISPATCH_REQUEST + 5, 2, 0, 0},
                     {0x0012FFB0, SERVER_LOOP + 0x10, 0, 0, 0}};
    return record;
}

// Fixture that gives each test its own scratch directory with the symbol files already in it. The
// tool is started inside that directory, which lets tests use short relative names, and files
// written by one run stay there for the next run of the same test.
class Brief : public ::testing::Test {
protected:
    // dir is constructed before this body runs, although it is declared last, so it can be filled
    // here. The default "-p syms" of run relies on what is written at this point.
    Brief() { write_symbol_directory(dir); }
    // Stores the bytes as in.trp, completes the command line and starts the tool. The caller's
    // options go first, then the symbol path and the input, then the outfile if there is one. With
    // an empty outfile no such argument is passed at all, rather than an empty one.
    ToolRun run(const Bytes& trap, std::vector<std::string> arguments, const std::string& outfile = "",
                const std::string& symbols = "syms") {
        // A second run in the same test overwrites this file, so results that are to be compared
        // must come from calls given the same bytes. The name is part of the expected first line,
        // "in.trp: ...".
        dir.write("in.trp", trap);
        ToolOptions options;
        // Makes "syms", "in.trp" and the outfile resolve inside the scratch directory, and keeps
        // the directory's own path out of the printed text.
        options.working_directory = dir.path();
        // The Record line prints a time of day, 22:14:03.512 in the expected texts; without a
        // fixed zone it could change with the machine that runs the tests.
        options.environment["TZ"] = "UTC";
        arguments.insert(arguments.end(), {"-p", symbols, "in.trp"});
        // The outfile has to come last, because the tool tells infile and outfile apart by their
        // position, as its usage line shows.
        if (!outfile.empty()) arguments.push_back(outfile);
        return testing::run_tool(arguments, options);
    }
    // Builds a whole trap file from the records and runs it with --brief in front of any further
    // options. Such a file ends properly, which is why tests that need a cut one go to run
    // directly.
    ToolRun brief(const std::vector<RecordFields>& records, std::vector<std::string> options = {}) {
        options.insert(options.begin(), "--brief");
        return run(testing::build_trap_file(records), options);
    }
    ScratchDirectory dir;
};

// One record with a module list that holds three different problems, followed by a second thread
// without an exception, so that the Modules and the Threads lines both appear. The bracketed 4 in
// the first line is the same number as the exit status, here for a file read to its end.
TEST_F(Brief, OfACompleteFile) {
    RecordFields failing = failing_thread();
    failing.modules = modules();
    // The symbol file keeps its own date, so the Modules line has two to show: 2026-11-30 from the
    // symbols and 2026-10-02 from the trap. The chain does not pass through this module, so the
    // mismatch leaves the frames below as they are.
    failing.modules[1].timestamp = OLDER_TIME;  // QMXMEM: another build than its symbol file
    failing.modules.push_back({0, 4, 0, BUILD_TIME, "C:\\QMX\\BIN\\QMXNET.DLL"});          // not found
    failing.modules.push_back({0, 3, 0x10201000, BUILD_TIME, "C:\\QMX\\BIN\\QMXIO.DLL"});  // no symbol file
    const ToolRun result = brief({failing, waiting_thread(2744)});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output,
              "in.trp: 2 records, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail c3af200dcf4b5107]\n"
              "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    QMXSQL!sql_execute+0x25  mov edx, dword ptr [ecx]\n"
              "Chain      0 QMXSQL!sql_execute+0x2a\n"
              "           1 QMXSYS!rtkxhndl+0x50  handler arg QMXSQL!sql_fetch_row+0x12\n"
              "           2 invalid entry (ebp 0012FF48)\n"
              "           3 QMXSRV!dispatch_request+0x5\n"
              "           4 QMXSRV!server_loop+0x10\n"
              "Modules    QMXMEM time stamp mismatch (dbg 2026-11-30, trap 2026-10-02); QMXNET anchor not found; QMXIO "
              "symbol file missing\n"
              "Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)\n"
              "Threads    record 1: tid 2744, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n");
}

// Bytes are taken off the end of a single record: 20 + 4 + 20 + 10 = 54. An entry has 20 bytes, so
// the fifth goes entirely and the fourth loses its second half; a half entry is not printed, and
// the remark that the list is cut short stands in its place.
TEST_F(Brief, OfAFileCutShortInTheCallChain) {
    const Bytes whole = testing::build_record(failing_thread());
    // The stack dump (4 + 16 bytes), the terminator and the last entry and a
    // half go: three whole entries are left.
    const Bytes cut(whole.begin(), whole.end() - 20 - 4 - 20 - 10);
    // Status 0 is what a file ending inside the call chain gives, against 4 for a complete one.
    // The signature id is that of the complete file, 34598b005167ecdb, while the detail id
    // differs, since two entries of the chain are gone.
    const ToolRun result = run(cut, {"--brief"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output,
              "in.trp: 1 record, cut short in the call chain (0), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail 86b8055eaa0a17d1]\n"
              "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    QMXSQL!sql_execute+0x25  mov edx, dword ptr [ecx]\n"
              "Chain      0 QMXSQL!sql_execute+0x2a\n"
              "           1 QMXSYS!rtkxhndl+0x50  handler arg QMXSQL!sql_fetch_row+0x12\n"
              "           2 invalid entry (ebp 0012FF48)\n"
              "           (the list is cut short)\n"
              "Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)\n");
}

// With no exception in either record, record 0 becomes the subject of the brief and the other one
// goes to the Threads line. There is no Cause line, and the signature is built from NO_EXCEPTION
// and the function the thread was in.
TEST_F(Brief, OfAFileWithoutAnException) {
    RecordFields first = waiting_thread(2744);
    first.modules = modules();
    const ToolRun result = brief({first, waiting_thread(2745)});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output,
              "in.trp: 2 records, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  NO_EXCEPTION | QMXSYS!rtk_process_setup  [2248acb85401a589, detail 323343567e87643a]\n"
              "Severity   none  no-exception: no exception record\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 2744\n"
              "Exception  none\n"
              "Failing    QMXSYS!rtk_process_setup+0x4  (no code dump)\n"
              "Chain      0 QMXSYS!rtk_alloc+0x10\n"
              "Threads    record 1: tid 2745, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n");
}

// The failing record stands at index 3, so the brief has to pass over three waiting threads to
// find its subject. It also checks the limit of the Threads list: 14 records less the failing one
// leave 13, of which ten are listed and 3 counted.
TEST_F(Brief, OfManyRecords) {
    std::vector<RecordFields> records;
    // The thread ids follow the index, 100 + i, which ties each Threads line to its record. Record
    // 3 is absent from that list, so its ten lines run up to record 10 with tid 110 and not to
    // record 9.
    for (std::uint32_t i = 0; i < 14; ++i) records.push_back(i == 3 ? failing_thread() : waiting_thread(100 + i));
    records[0].modules = modules();
    const ToolRun result = brief(records);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output,
              "in.trp: 14 records, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail c3af200dcf4b5107]\n"
              "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"
              "Record 3   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    QMXSQL!sql_execute+0x25  mov edx, dword ptr [ecx]\n"
              "Chain      0 QMXSQL!sql_execute+0x2a\n"
              "           1 QMXSYS!rtkxhndl+0x50  handler arg QMXSQL!sql_fetch_row+0x12\n"
              "           2 invalid entry (ebp 0012FF48)\n"
              "           3 QMXSRV!dispatch_request+0x5\n"
              "           4 QMXSRV!server_loop+0x10\n"
              "Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)\n"
              "Threads    record 0: tid 100, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 1: tid 101, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 2: tid 102, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 4: tid 104, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 5: tid 105, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 6: tid 106, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 7: tid 107, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 8: tid 108, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 9: tid 109, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           record 10: tid 110, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n"
              "           and 3 more records\n");
}

// An existing but empty symbol directory: the status stays 4, and addresses take the place of
// names. The signature falls back to the failing address, @0x10400425, and so gets other ids than
// the same fault with symbols. The instruction is still shown, because it is decoded from the code
// bytes in the trap file.
TEST_F(Brief, WithoutSymbols) {
    std::filesystem::create_directories(dir.file("empty"));
    RecordFields failing = failing_thread();
    // The empty third argument means no outfile; it has to be written out so that the fourth can
    // replace the default symbol directory.
    const ToolRun result = run(testing::build_trap_file({failing}), {"--brief"}, "", "empty");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output,
              "in.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | @0x10400425  [7ea17424e2222a54, detail abdd1f2c0e21207e]\n"
              "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    10400425 (no symbols)  mov edx, dword ptr [ecx]\n"
              "Chain      0 1040042A (no symbols)\n"
              "           1 10002050 (no symbols)\n"
              "           2 invalid entry (ebp 0012FF48)\n"
              "           3 00401805 (no symbols)\n"
              "           4 00401210 (no symbols)\n"
              "Modules    QMXSRV symbol file missing; QMXSYS symbol file missing; QMXMEM symbol file missing; QMXSQL "
              "symbol file missing\n"
              "Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)\n");
}

// The chain is cut so that its last line is the twentieth of the output: 6 lines from the file
// name to Failing, 13 entries, and "... 17 more" for the rest of the 30. Cause and Threads come
// after that and are not cut, so the whole text has 22 lines.
TEST_F(Brief, CutsALongChainToTwentyLines) {
    RecordFields failing = failing_thread();
    failing.frames.clear();
    // Each return address is one byte higher than the one before, so each line can be told apart
    // and a skipped or doubled entry would show. Entry 12, the last one printed, is 0x10 + 12 =
    // 0x1c.
    for (std::size_t i = 0; i < 30; ++i)
        failing.frames.push_back(frame(i, SQL_PARSE + 0x10 + static_cast<std::uint32_t>(i)));
    const ToolRun result = brief({failing, waiting_thread(2744)});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output,
              "in.trp: 2 records, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail a9e06fdeb384d3bb]\n"
              "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    QMXSQL!sql_execute+0x25  mov edx, dword ptr [ecx]\n"
              "Chain      0 QMXSQL!sql_parse+0x10\n"
              "           1 QMXSQL!sql_parse+0x11\n"
              "           2 QMXSQL!sql_parse+0x12\n"
              "           3 QMXSQL!sql_parse+0x13\n"
              "           4 QMXSQL!sql_parse+0x14\n"
              "           5 QMXSQL!sql_parse+0x15\n"
              "           6 QMXSQL!sql_parse+0x16\n"
              "           7 QMXSQL!sql_parse+0x17\n"
              "           8 QMXSQL!sql_parse+0x18\n"
              "           9 QMXSQL!sql_parse+0x19\n"
              "           10 QMXSQL!sql_parse+0x1a\n"
              "           11 QMXSQL!sql_parse+0x1b\n"
              "           12 QMXSQL!sql_parse+0x1c\n"
              "           ... 17 more\n"
              "Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)\n"
              "Threads    record 1: tid 2744, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4\n");
}

// A scan of the stack dump is printed when it is asked for and the chain has no valid entry. Both
// runs expect the same signature and detail ids, so what the scan finds has no part in them.
TEST_F(Brief, ShowsTheScanWhenNoFrameIsValid) {
    RecordFields failing = failing_thread();
    // An odd frame pointer makes all five entries invalid, the former entry with pointer 0
    // included. One valid entry left over would suppress the scan.
    for (testing::FrameFields& f : failing.frames) f.frame_pointer = 0x0012FF31;
    // Five words of 4 bytes make the 20 bytes from 0012FF04. The first, a stack address, and the
    // third, zero, do not point into code and are left out, so the listed addresses are 0012FF08,
    // 0012FF10 and 0012FF14.
    failing.stack_words = {0x0012FF30, SQL_EXECUTE + 0x2A, 0, DISPATCH_REQUEST + 5, SERVER_LOOP + 0x10};
    EXPECT_EQ(brief({failing}, {"--scan"}).standard_output,
              "in.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail 744d3509b1d7a5c1]\n"
              "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    QMXSQL!sql_execute+0x25  mov edx, dword ptr [ecx]\n"
              "Chain      0 invalid entry (ebp 0012FF31)\n"
              "           1 invalid entry (ebp 0012FF31)\n"
              "           2 invalid entry (ebp 0012FF31)\n"
              "           3 invalid entry (ebp 0012FF31)\n"
              "           4 invalid entry (ebp 0012FF31)\n"
              "Scan       possible return addresses (low trust), 20 bytes from 0012FF04\n"
              "           0012FF08 QMXSQL!sql_execute+0x2a\n"
              "           0012FF10 QMXSRV!dispatch_request+0x5\n"
              "           0012FF14 QMXSRV!server_loop+0x10\n"
              "Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)\n");
    // Without --scan, or with a valid frame, no scan.
    EXPECT_EQ(brief({failing}).standard_output,
              "in.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail 744d3509b1d7a5c1]\n"
              "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    QMXSQL!sql_execute+0x25  mov edx, dword ptr [ecx]\n"
              "Chain      0 invalid entry (ebp 0012FF31)\n"
              "           1 invalid entry (ebp 0012FF31)\n"
              "           2 invalid entry (ebp 0012FF31)\n"
              "           3 invalid entry (ebp 0012FF31)\n"
              "           4 invalid entry (ebp 0012FF31)\n"
              "Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)\n");
}

// The cause of an access at or below Esp, as the severity rules read it: a
// push faulting at Esp itself names no register, and an access that would lie
// below Esp only by wrapping around 0 is no stack overflow.
TEST_F(Brief, CausesOfAccessesAroundEsp) {
    // Builds a thread that stops on a one-byte push, with Esp and the accessed address chosen
    // separately; the cases differ in these two values alone. The code address equals the failing
    // address, so the single byte 0x51 is the failing instruction. The context is written through
    // without a test, so thread_at must supply one.
    const auto pushing = [](std::uint32_t esp, std::uint32_t access) {
        RecordFields record = thread_at(SQL_EXECUTE + 0x20);
        record.header.code_address = SQL_EXECUTE + 0x20;
        record.code = Bytes{0x51};  // push ecx
        record.context->esp = esp;
        // The 1 marks the access as a write, which is what a push does; the expected texts
        // accordingly say ACCESS_VIOLATION_WRITE.
        record.exception = access_violation(SQL_EXECUTE + 0x20, 1, access);
        record.frames = {frame(0, SERVER_LOOP + 0x10)};
        return record;
    };
    // A push stores 4 bytes below Esp. 2000 against Esp 2000 is a distance of 0, so it is judged
    // as a near-null write. 1FFC is 4 below and counts as stack overflow. With Esp 0 the address
    // wraps to FFFFFFFC, which is a plain write fault of high severity with no Cause line. The ids
    // are equal in all three, since function and chain are the same.
    const struct {
        const char* name;
        RecordFields record;
        std::string output;
    } cases[] = {
        {"at esp itself", pushing(0x2000, 0x2000),
         "in.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_WRITE | QMXSQL!sql_execute  [194d540aa6ae09f6, detail 3df259680b57f635]\n"
         "Severity   medium  write-near-null: write of 00002000\n"
         "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
         "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, write of 00002000 at 10400420\n"
         "Failing    QMXSQL!sql_execute+0x20  push ecx\n"
         "Chain      0 QMXSRV!server_loop+0x10\n"
         "Cause      null-pointer write of 00002000 (possible)\n"},
        {"below esp", pushing(0x2000, 0x1FFC),
         "in.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_WRITE | QMXSQL!sql_execute  [194d540aa6ae09f6, detail 3df259680b57f635]\n"
         "Severity   low  stack-exhaustion: push: write of 00001FFC, 4 bytes below esp = 00002000\n"
         "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
         "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, write of 00001FFC at 10400420\n"
         "Failing    QMXSQL!sql_execute+0x20  push ecx\n"
         "Chain      0 QMXSRV!server_loop+0x10\n"
         "Cause      stack overflow: access of 00001FFC within 4 KiB below ESP (likely)\n"},
        {"wrapping around zero", pushing(0, 0xFFFFFFFC),
         "in.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_WRITE | QMXSQL!sql_execute  [194d540aa6ae09f6, detail 3df259680b57f635]\n"
         "Severity   high  write-fault: write of FFFFFFFC through esp = 00000000\n"
         "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
         "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, write of FFFFFFFC at 10400420\n"
         "Failing    QMXSQL!sql_execute+0x20  push ecx\n"
         "Chain      0 QMXSRV!server_loop+0x10\n"},
    };
    // The name of the case is added to each check because the three share one signature and one
    // chain, which makes a failure hard to place from the output alone.
    for (const auto& c : cases) {
        const ToolRun result = brief({c.record});
        EXPECT_EQ(result.status, 4) << c.name;
        EXPECT_EQ(result.standard_error, "") << c.name;
        EXPECT_EQ(result.standard_output, c.output) << c.name;
    }
}

// No bytes at all count as a complete file with zero records, status 4. With no record there is no
// release, program path or signature to print, so the brief is its first line alone.
TEST_F(Brief, OfAnEmptyFile) {
    const ToolRun result = run({}, {"--brief"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, "in.trp: 0 records, complete (4)\n");
}

}  // namespace
}  // namespace qmx

namespace qmx {
namespace {

// Compares three runs on the same bytes: the report without --brief, the brief alone, and both
// together. The two outputs must not influence each other, and --brief must not change the status,
// whichever way the file ends: 4 when complete, 0 when cut in the stack dump, 8 when cut in the
// module list.
TEST_F(Brief, BesideAnOutfileWhoseReportStaysAsItWas) {
    RecordFields cut_modules = failing_thread();
    // The header promises five entries, so the reader is still inside the module list when the
    // record runs out. What would come after the list is lost with it, the call chain included.
    cut_modules.header.module_count = 5;  // two entries more than follow
    const Bytes whole = testing::build_trap_file({failing_thread(), waiting_thread(2744)});
    // A single record as bare bytes, so that taking 3 off its end lands inside the stack dump, the
    // last part of the record.
    const Bytes first = testing::build_record(failing_thread());
    const struct {
        const char* name;
        Bytes trap;
        int status;
    } cases[] = {
        {"complete", whole, 4},
        {"cut in the stack dump", Bytes(first.begin(), first.end() - 3), 0},
        {"cut in the module list", testing::build_record(cut_modules), 8},
    };
    for (const auto& c : cases) {
        // The reference for the other two: its report, status and error text are what a run with
        // --brief must reproduce.
        const ToolRun plain = run(c.trap, {}, "plain.txt");
        const ToolRun alone = run(c.trap, {"--brief"});
        const ToolRun beside = run(c.trap, {"--brief"}, "report.txt");
        EXPECT_EQ(plain.status, c.status) << c.name;
        EXPECT_EQ(alone.status, c.status) << c.name;
        EXPECT_EQ(beside.status, c.status) << c.name;
        EXPECT_EQ(beside.standard_output, alone.standard_output) << c.name;
        EXPECT_EQ(beside.standard_error, plain.standard_error) << c.name;
        // Must come before the conventional runs below, because the second of them writes
        // plain.txt again.
        EXPECT_EQ(dir.read("report.txt"), dir.read("plain.txt")) << c.name;
        // Conventional statuses too.
        const ToolRun conventional = run(c.trap, {"--exit-status=conventional", "--brief"});
        // The values of the conventional statuses are not spelled out; the two runs are compared
        // with each other, so the check holds for whatever number each ending maps to.
        const ToolRun conventional_plain = run(c.trap, {"--exit-status=conventional"}, "plain.txt");
        EXPECT_EQ(conventional.status, conventional_plain.status) << c.name;
    }
    // With the rest of the record missing, the signature becomes "EMPTY: no frames". The cause no
    // longer names ecx and drops from likely to possible, although the exception itself is still
    // known.
    EXPECT_EQ(run(cases[2].trap, {"--brief"}).standard_output,
              "in.trp: 1 record, cut short in the module list (8), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | EMPTY: no frames  [6e0ac826eeba227a, detail cbf29ce484222325]\n"
              "Severity   low  read-near-null: read of 00000000\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    none\n"
              "Chain      none (not in the trap file)\n"
              "Cause      null-pointer read of 00000000 (possible)\n");
}

// A line break inside the program's path must not start a new line, as readers of the brief go by
// its lines. It is printed as \x0a in the first line and again in the Modules line.
TEST_F(Brief, KeepsControlBytesOfNamesOnTheirLine) {
    RecordFields failing = failing_thread();
    // The changed name no longer matches a symbol file, so the two chain entries in the program
    // itself, 00401805 and 00401210, lose their names. That gives another detail id, while the
    // signature id rests on QMXSQL!sql_execute and stays.
    failing.header.exe_path = "C:\\QMX\\BIN\\QMX\nSRV.EXE";
    failing.modules = modules();
    const ToolRun result = brief({failing});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output,
              "in.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMX\\x0aSRV.EXE\n"
              "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail 55c20533ae0bd979]\n"
              "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"
              "Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012\n"
              "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425\n"
              "Failing    QMXSQL!sql_execute+0x25  mov edx, dword ptr [ecx]\n"
              "Chain      0 QMXSQL!sql_execute+0x2a\n"
              "           1 QMXSYS!rtkxhndl+0x50  handler arg QMXSQL!sql_fetch_row+0x12\n"
              "           2 invalid entry (ebp 0012FF48)\n"
              "           3 00401805 (no symbols)\n"
              "           4 00401210 (no symbols)\n"
              "Modules    QMX\\x0aSRV symbol file missing\n"
              "Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)\n");
}

// Bytes 0x80-0x9F are controls too (a terminal takes 0x9B as the start of an
// escape sequence): shown as \xNN, as the JSON report escapes them.
TEST_F(Brief, KeepsC1ControlBytesOfNamesFromTheTerminal) {
    RecordFields failing = failing_thread();
    // The literal is split after \x9b because a hex escape takes as many hex digits as follow: in
    // one piece the 2 would be read as part of it, giving \x9b2, which does not fit a char.
    failing.header.exe_path =
        "C:\\QMX\\BIN\\QMX\x9b"
        "2JSRV.EXE";
    failing.modules = modules();
    const ToolRun result = brief({failing});
    EXPECT_EQ(result.status, 4);
    // Takes the text up to and including the first line break. If there is none, find gives npos,
    // npos + 1 wraps to 0, and the empty string fails the comparison below.
    const std::string first_line = result.standard_output.substr(0, result.standard_output.find('\n') + 1);
    EXPECT_EQ(first_line, "in.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMX\\x9b2JSRV.EXE\n");
    // The module name is printed by another line than the path, so its escaping is checked
    // separately.
    EXPECT_NE(result.standard_output.find("Modules    QMX\\x9b2JSRV symbol file missing\n"), std::string::npos)
        << result.standard_output;
}

// A scan lists at most 65536 words and counts the others: the brief counts
// every word it leaves out.
TEST_F(Brief, CountsEveryScannedWordItLeavesOut) {
    RecordFields failing = failing_thread();
    for (testing::FrameFields& f : failing.frames) f.frame_pointer = 0x0012FF31;
    // Each word is the same return address, so all 70000 qualify for the list; at 4 bytes each
    // they make the 280000 bytes of the heading.
    failing.stack_words.assign(70000, SQL_EXECUTE + 0x2A);
    // The limit is 2 to the power 32, one more than a 32-bit number holds and far above the size
    // of the dump, so it is not what shortens the list.
    const ToolRun result = brief({failing}, {"--scan=4294967296"});
    EXPECT_EQ(result.status, 4);
    std::string scan = "Scan       possible return addresses (low trust), 280000 bytes from 0012FF04\n";
    // Seven words fit: 6 lines up to Failing, 5 chain entries, the Scan heading, 7 words and the
    // "more" line make 20, the same bound as for a long chain. The addresses rise by 4, from
    // 0012FF04 to 0012FF1C.
    for (const char* address : {"04", "08", "0C", "10", "14", "18", "1C"}) {
        scan += std::string("           0012FF") + address + " QMXSQL!sql_execute+0x2a\n";
    }
    scan += "           ... 69993 more\n";  // 70000 words, 7 shown
    EXPECT_NE(result.standard_output.find(scan), std::string::npos) << result.standard_output;
}

// The two options exclude each other. The trap file is a good one, so the refusal comes from the
// options alone. The usage line goes to standard output and the reason to standard error; since
// status 4 is also that of a complete file, the texts are what tells the two apart.
TEST_F(Brief, IsNoVersionReport) {
    const ToolRun result = run(testing::build_trap_file({failing_thread()}), {"--brief", "-v"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, "qmxtrap [/p path] [/v] infile [outfile]\n");
    EXPECT_EQ(result.standard_error, "qmxtrap: --brief summarises the full report; it cannot be given with -v\n");
}

// The samples in examples/, made by the builder: one signature each, the
// sample's fault twice under two names (one signature, two detail ids):
// their first lines, how the file ended, the signature with its detail id
// and the severity of the failing record.
TEST(BriefOfTheSamples, GiveTheirSignaturesAndSeverities) {
    // write-fault.trp and cut-short.trp share both ids although the second ends inside the stack
    // dump, so the loss there does not reach what the ids are made from. In execute-fault.trp the
    // failing address is 0, which belongs to no module, so the signature holds the bare address.
    const struct {
        const char* file;
        const char* first_lines;
    } samples[] = {
        {"sample.trp",
         "examples/sample.trp: 2 records, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail c3af200dcf4b5107]\n"
         "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"},
        {"sample-again.trp",
         "examples/sample-again.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail 8a98b93b96595d3b]\n"
         "Severity   low  read-near-null: read of 00000000 through ecx = 00000000\n"},
        {"write-fault.trp",
         "examples/write-fault.trp: 2 records, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop  [af366652251069ce, detail "
         "0f8b6835bfc1bc8f]\n"
         "Severity   high  freed-memory: write through eax = FEEEFEEE (freed-heap fill)\n"},
        {"cut-short.trp",
         "examples/cut-short.trp: 1 record, cut short in the stack dump (0), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop  [af366652251069ce, detail "
         "0f8b6835bfc1bc8f]\n"
         "Severity   high  freed-memory: write through eax = FEEEFEEE (freed-heap fill)\n"},
        {"null-read.trp",
         "examples/null-read.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_READ | QMXSRV!reply_to_client  [d8846a2a6aca4038, detail 8d24459f9d89a4d8]\n"
         "Severity   low  read-near-null: read of 00000008 through esi = 00000000\n"},
        {"stack-overflow.trp",
         "examples/stack-overflow.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  STACK_OVERFLOW | QMXSQL!sql_parse  [6924593b5ed5e8f5, detail e24bd1422587e67f]\n"
         "Severity   low  stack-exhaustion: exception C00000FD EXCEPTION_STACK_OVERFLOW\n"},
        {"execute-fault.trp",
         "examples/execute-fault.trp: 1 record, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
         "Signature  ACCESS_VIOLATION_EXEC | @0x00000000  [5384aba104833a75, detail fce4605a5a0c0ed4]\n"
         "Severity   medium  execute-near-null: execute of 00000000, below 00010000\n"},
    };
    ToolOptions options;
    // The file names are given relative to the source tree, so the first lines read "examples/..."
    // wherever the tree lies.
    options.working_directory = QMXTRAP_SOURCE_DIR;
    options.environment["TZ"] = "UTC";
    for (const auto& sample : samples) {
        const ToolRun result =
            testing::run_tool({"--brief", "-p", "examples/symbols", std::string("examples/") + sample.file}, options);
        const std::string& out = result.standard_output;
        // The innermost find gives the end of line one, the next that of line two, the outer one
        // that of line three. If the output has fewer lines, npos + 1 wraps to 0 and the text
        // taken is shorter than three lines, so the comparison fails instead of throwing.
        const std::size_t third_line_end = out.find('\n', out.find('\n', out.find('\n') + 1) + 1);
        EXPECT_EQ(out.substr(0, third_line_end + 1), sample.first_lines);
        EXPECT_EQ(result.standard_error, "");
    }
}

}  // namespace
}  // namespace qmx
