// The summaries of a batch over damaged files: summary.txt, summary.jsonl
// and signatures.jsonl whole, the exit status and standard error; and the
// batch's exit status for each kind of end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_world.h"

namespace qmx {
namespace {

using namespace batch_testing;

// Runs batches over whole, cut, empty, unreadable and repeated trap files and compares what the
// batch says about them. The constants hold the expected summaries in full; the JSON lines are put
// together from shared fragments, so that one fault reads the same wherever it appears. The inputs
// come from write_damaged_batch() in the fixture, which must run before batch(), and their order
// in DAMAGED_BATCH fixes the indexes in the expected lines. The later tests take the exit status
// for smaller choices of the same files, then a batch of no files and a name with a control byte.
const std::string DAMAGED_SUMMARY = R"(qmxtrap batch: 10 trap files in out, exit status 2
6 complete, 2 cut short, 0 not written whole, 2 unreadable, 0 skipped, 0 refused

Signatures by count:
count  severity  first dump               last dump                signature  [id]
    2  low       2026-12-01 22:14:03.512  2027-01-12 09:30:00.250  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb]
       a.trp, b/a.trp
    2  high      2026-12-01 22:14:03.512  2027-01-12 09:30:00.250  ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop  [af366652251069ce]
       write.trp, cut.trp
    1  low       2027-01-12 09:30:00.250  2027-01-12 09:30:00.250  ACCESS_VIOLATION_READ | EMPTY: no frames  [6e0ac826eeba227a]
       modules-cut.trp

Damaged files:
  cut.trp: cut short in the stack dump (status 0)
  modules-cut.trp: cut short in the module list (status 8)

Files without records:
  empty.trp: no records (status 4)
  short.trp: no records (status 4)

Unreadable files:
  folder.trp: cannot open folder.trp: Is a directory
  missing.trp: cannot open missing.trp: No such file or directory

Given more than once:
  ./a.trp: the same file as a.trp (counted once)
)";

// Shared by the lines of a.trp, b/a.trp, modules-cut.trp and ./a.trp. The module list being cut
// short does not touch the exception record.
const std::string READ_FAULT_EXCEPTION =
    R"("exception": {"code": "0xc0000005", "name": "EXCEPTION_ACCESS_VIOLATION", "address": "0x10400425", "access": "read", "access_address": "0x00000000"})";
// Follows from write_fault(): the address is RTK_ALLOC + 8, access kind 1 is shown as write, and
// the access address 0xFEEEFEF2 appears in lower case.
const std::string WRITE_FAULT_EXCEPTION =
    R"("exception": {"code": "0xc0000005", "name": "EXCEPTION_ACCESS_VIOLATION", "address": "0x10003008", "access": "write", "access_address": "0xfeeefef2"})";
// For the two files without records and the two that cannot be opened. The keys stay in the line
// with null values, so a reader finds the same fields for every input.
const std::string NOTHING_READ =
    R"("signature": null, "signature_id": null, "detail_id": null, "record": null, "dump_time": null, "pid": null, "tid": null, "exception": null, "classification": null, "known_issue": null)";
// The classifications of the failing records, without their evidence, and
// no known issue.
const std::string READ_FAULT_CLASSIFIED =
    R"("classification": {"rule": "read-near-null", "severity": "low", "certainty": "likely", "summary": "read of 00000000 through ecx = 00000000", "bound": 65536}, "known_issue": null)";
// Cut short in the module list: no code dump, the exception record alone.
const std::string READ_FAULT_POSSIBLY =
    R"("classification": {"rule": "read-near-null", "severity": "low", "certainty": "possible", "summary": "read of 00000000", "bound": 65536}, "known_issue": null)";
// No code dump: the access address alone names the fill value.
const std::string WRITE_FAULT_CLASSIFIED =
    R"j("classification": {"rule": "freed-memory", "severity": "high", "certainty": "possible", "summary": "write of FEEEFEF2 (freed-heap fill)", "bound": 65536}, "known_issue": null)j";

// One line for each input, in command-line order. Inputs that share a stem get numbered names: a,
// a.2 and a.3. The exit_status is the file's own and not the batch's: 4 at a plain end of file, 0
// or 8 when cut short. The 10 bytes of short.trp are too few for a header, so they are all
// trailing bytes. cut.trp lost only the last 3 bytes of its stack dump, so its signature and
// detail_id equal those of write.trp.
const std::string DAMAGED_FILE_LINES =
    R"({"kind": "file", "schema_version": "1.1", "index": 0, "input": "a.trp", "name": "a", "state": "reported", "end": "end_of_file", "reason": null, "duplicate_of": null, "outputs": {"report": "a.txt", "standard_output": "a.out", "json": "a.json"}, "outputs_whole": true, "exit_status": 4, "records": 2, "cut_short": null, "trailing_bytes": 0, "signature": "ACCESS_VIOLATION_READ | QMXSQL!sql_execute", "signature_id": "34598b005167ecdb", "detail_id": "e901b98ed6cf8300", "record": 0, "dump_time": "2026-12-01T22:14:03.512", "pid": 2168, "tid": 3012, )" +
    READ_FAULT_EXCEPTION + ", " + READ_FAULT_CLASSIFIED + R"(, "messages": []}
{"kind": "file", "schema_version": "1.1", "index": 1, "input": "b/a.trp", "name": "a.2", "state": "reported", "end": "end_of_file", "reason": null, "duplicate_of": null, "outputs": {"report": "a.2.txt", "standard_output": "a.2.out", "json": "a.2.json"}, "outputs_whole": true, "exit_status": 4, "records": 2, "cut_short": null, "trailing_bytes": 0, "signature": "ACCESS_VIOLATION_READ | QMXSQL!sql_execute", "signature_id": "34598b005167ecdb", "detail_id": "e901b98ed6cf8300", "record": 0, "dump_time": "2027-01-12T09:30:00.250", "pid": 3300, "tid": 3012, )" +
    READ_FAULT_EXCEPTION + ", " + READ_FAULT_CLASSIFIED + R"(, "messages": []}
{"kind": "file", "schema_version": "1.1", "index": 2, "input": "write.trp", "name": "write", "state": "reported", "end": "end_of_file", "reason": null, "duplicate_of": null, "outputs": {"report": "write.txt", "standard_output": "write.out", "json": "write.json"}, "outputs_whole": true, "exit_status": 4, "records": 1, "cut_short": null, "trailing_bytes": 0, "signature": "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop", "signature_id": "af366652251069ce", "detail_id": "0f847c35bfbbbfdd", "record": 0, "dump_time": "2026-12-01T22:14:03.512", "pid": 4410, "tid": 4420, )" +
    WRITE_FAULT_EXCEPTION + ", " + WRITE_FAULT_CLASSIFIED + R"(, "messages": []}
{"kind": "file", "schema_version": "1.1", "index": 3, "input": "cut.trp", "name": "cut", "state": "reported", "end": "cut_short", "reason": null, "duplicate_of": null, "outputs": {"report": "cut.txt", "standard_output": "cut.out", "json": "cut.json"}, "outputs_whole": true, "exit_status": 0, "records": 1, "cut_short": "stack_dump", "trailing_bytes": null, "signature": "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop", "signature_id": "af366652251069ce", "detail_id": "0f847c35bfbbbfdd", "record": 0, "dump_time": "2027-01-12T09:30:00.250", "pid": 4411, "tid": 4420, )" +
    WRITE_FAULT_EXCEPTION + ", " + WRITE_FAULT_CLASSIFIED + R"(, "messages": []}
{"kind": "file", "schema_version": "1.1", "index": 4, "input": "modules-cut.trp", "name": "modules-cut", "state": "reported", "end": "cut_short", "reason": null, "duplicate_of": null, "outputs": {"report": "modules-cut.txt", "standard_output": "modules-cut.out", "json": "modules-cut.json"}, "outputs_whole": true, "exit_status": 8, "records": 1, "cut_short": "module_entry", "trailing_bytes": null, "signature": "ACCESS_VIOLATION_READ | EMPTY: no frames", "signature_id": "6e0ac826eeba227a", "detail_id": "cbf29ce484222325", "record": 0, "dump_time": "2027-01-12T09:30:00.250", "pid": 5000, "tid": 3012, )" +
    READ_FAULT_EXCEPTION + ", " + READ_FAULT_POSSIBLY + R"(, "messages": []}
{"kind": "file", "schema_version": "1.1", "index": 5, "input": "empty.trp", "name": "empty", "state": "reported", "end": "end_of_file", "reason": null, "duplicate_of": null, "outputs": {"report": "empty.txt", "standard_output": "empty.out", "json": "empty.json"}, "outputs_whole": true, "exit_status": 4, "records": 0, "cut_short": null, "trailing_bytes": 0, )" +
    NOTHING_READ + R"(, "messages": []}
{"kind": "file", "schema_version": "1.1", "index": 6, "input": "short.trp", "name": "short", "state": "reported", "end": "end_of_file", "reason": null, "duplicate_of": null, "outputs": {"report": "short.txt", "standard_output": "short.out", "json": "short.json"}, "outputs_whole": true, "exit_status": 4, "records": 0, "cut_short": null, "trailing_bytes": 10, )" +
    NOTHING_READ + R"(, "messages": []}
{"kind": "file", "schema_version": "1.1", "index": 7, "input": "folder.trp", "name": "folder", "state": "unreadable", "end": "unreadable", "reason": "cannot open folder.trp: Is a directory", "duplicate_of": null, "outputs": {"report": null, "standard_output": "folder.out", "json": null}, "outputs_whole": true, "exit_status": 4, "records": null, "cut_short": null, "trailing_bytes": null, )" +
    NOTHING_READ + R"(, "messages": ["cannot open folder.trp: Is a directory"]}
{"kind": "file", "schema_version": "1.1", "index": 8, "input": "missing.trp", "name": "missing", "state": "unreadable", "end": "unreadable", "reason": "cannot open missing.trp: No such file or directory", "duplicate_of": null, "outputs": {"report": null, "standard_output": "missing.out", "json": null}, "outputs_whole": true, "exit_status": 4, "records": null, "cut_short": null, "trailing_bytes": null, )" +
    NOTHING_READ + R"(, "messages": ["cannot open missing.trp: No such file or directory"]}
{"kind": "file", "schema_version": "1.1", "index": 9, "input": "./a.trp", "name": "a.3", "state": "reported", "end": "end_of_file", "reason": null, "duplicate_of": 0, "outputs": {"report": "a.3.txt", "standard_output": "a.3.out", "json": "a.3.json"}, "outputs_whole": true, "exit_status": 4, "records": 2, "cut_short": null, "trailing_bytes": 0, "signature": "ACCESS_VIOLATION_READ | QMXSQL!sql_execute", "signature_id": "34598b005167ecdb", "detail_id": "e901b98ed6cf8300", "record": 0, "dump_time": "2026-12-01T22:14:03.512", "pid": 2168, "tid": 3012, )" +
    READ_FAULT_EXCEPTION + ", " + READ_FAULT_CLASSIFIED + R"(, "messages": []}
)";

// The files are indexes into the file lines: count 2 with [0, 1] means a.trp and b/a.trp. Index 9,
// ./a.trp, is missing because it is the same file as index 0 and is counted once. Both files of a
// group have the same detail_id, so it is listed once. modules-cut.trp has the same tag as the
// first group but no frames, which gives it a signature of its own.
const std::string DAMAGED_SIGNATURE_LINES =
    R"({"kind": "signature", "schema_version": "1.1", "signature": "ACCESS_VIOLATION_READ | QMXSQL!sql_execute", "signature_id": "34598b005167ecdb", "tag": "ACCESS_VIOLATION_READ", "frames": ["QMXSQL!sql_execute"], "rules_id": "4fabbcef37ce5c3e", "detail_ids": ["e901b98ed6cf8300"], )" +
    READ_FAULT_CLASSIFIED +
    R"(, "count": 2, "first_dump_time": "2026-12-01T22:14:03.512", "last_dump_time": "2027-01-12T09:30:00.250", "files": [0, 1], "inputs": ["a.trp", "b/a.trp"]}
{"kind": "signature", "schema_version": "1.1", "signature": "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop", "signature_id": "af366652251069ce", "tag": "ACCESS_VIOLATION_WRITE", "frames": ["QMXSYS!rtk_alloc", "QMXSRV!server_loop"], "rules_id": "4fabbcef37ce5c3e", "detail_ids": ["0f847c35bfbbbfdd"], )" +
    WRITE_FAULT_CLASSIFIED +
    R"(, "count": 2, "first_dump_time": "2026-12-01T22:14:03.512", "last_dump_time": "2027-01-12T09:30:00.250", "files": [2, 3], "inputs": ["write.trp", "cut.trp"]}
{"kind": "signature", "schema_version": "1.1", "signature": "ACCESS_VIOLATION_READ | EMPTY: no frames", "signature_id": "6e0ac826eeba227a", "tag": "ACCESS_VIOLATION_READ", "frames": [], "rules_id": "4fabbcef37ce5c3e", "detail_ids": ["cbf29ce484222325"], )" +
    READ_FAULT_POSSIBLY +
    R"(, "count": 1, "first_dump_time": "2027-01-12T09:30:00.250", "last_dump_time": "2027-01-12T09:30:00.250", "files": [4], "inputs": ["modules-cut.trp"]}
)";

// Puts every kind of damage into one batch, so that a bad file which disturbs its neighbours, or
// drops out of the summaries, shows up in the comparison.
TEST_F(BatchTest, SumsUpDamagedFilesAndLosesNone) {
    write_damaged_batch();
    const ToolRun result = batch("out", {"--json"}, DAMAGED_BATCH);
    // The unreadable files decide this; the cut ones alone would give 1.
    EXPECT_EQ(result.status, 2);
    // What the tool prints for each trap file goes to that file's .out, so the batch itself prints
    // nothing.
    EXPECT_EQ(result.standard_output, "");
    // Only files that cannot be opened are reported here. The cut and empty ones appear in the
    // summaries alone.
    EXPECT_EQ(result.standard_error,
              "qmxtrap: cannot open folder.trp: Is a directory\n"
              "qmxtrap: cannot open missing.trp: No such file or directory\n");
    // The counts add up to the heading: 6 complete, 2 cut short and 2 unreadable make 10. Files
    // without records count as complete, and so does the repeated ./a.trp. The signatures count 2
    // + 2 + 1 = 5 files; the other five are the two without records, the two unreadable and the
    // repeat. Severity does not order equal counts: the low read fault stands above the high write
    // fault.
    EXPECT_EQ(dir.read_text("out/summary.txt"), DAMAGED_SUMMARY);
    EXPECT_EQ(dir.read("out/summary.jsonl"), DAMAGED_FILE_LINES);
    EXPECT_EQ(dir.read("out/signatures.jsonl"), DAMAGED_SIGNATURE_LINES);
    // Both kinds of line are kept, since the schema check has to see file lines as well as
    // signature lines.
    keep_batch_lines(*dir.read("out/summary.jsonl"));
    keep_batch_lines(*dir.read("out/signatures.jsonl"));
}

// The batch's exit status is the most severe that its files give.
struct StatusCase {
    // Becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    std::string name;
    // Paths as given on the command line, relative to the scratch directory.
    std::vector<std::string> files;
    // The expected status: 0 when no file is cut or unreadable, 1 when the worst is a cut file, 2
    // when one cannot be read.
    int status;
};

// Without this function GoogleTest would number the cases; with it a failure is listed as, for
// example, Ends/BatchStatus.IsTheMostSevereOfItsFiles/Missing.
std::string status_case_name(const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; }

// Adds only the parameter interface, because BatchTest already derives from ::testing::Test.
// TestWithParam would bring in a second Test base.
class BatchStatus : public BatchTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BatchStatus, IsTheMostSevereOfItsFiles) {
    // Writes the whole set of files although a case names only a few; those not named have no part
    // in the batch.
    write_damaged_batch();
    const ToolRun result = batch("out", {}, GetParam().files);
    // Standard error is printed when the status is wrong, as it names the files that could not be
    // read.
    EXPECT_EQ(result.status, GetParam().status) << result.standard_error;
    // The summary is written whatever the status, even when an input is missing.
    EXPECT_TRUE(dir.exists("out/summary.txt"));
}

// Files without records leave the status at 0, although the exit status in their own lines is 4.
// In Missing, the cut file would give 1 and the missing one gives 2, so the batch ends with 2.
// CutInTheModuleList puts the damaged file first: a complete file after it does not lower the
// status. SameFileTwice reaches one file by three paths, and b/../a.trp works because
// write_damaged_batch() makes the directory b.
INSTANTIATE_TEST_SUITE_P(Ends, BatchStatus,
                         ::testing::Values(StatusCase{"Complete", {"a.trp", "write.trp", "empty.trp", "short.trp"}, 0},
                                           StatusCase{"CutInTheStackDump", {"a.trp", "cut.trp"}, 1},
                                           StatusCase{"CutInTheModuleList", {"modules-cut.trp", "a.trp"}, 1},
                                           StatusCase{"Missing", {"cut.trp", "missing.trp"}, 2},
                                           StatusCase{"Directory", {"folder.trp", "a.trp"}, 2},
                                           StatusCase{"SameFileTwice", {"a.trp", "./a.trp", "b/../a.trp"}, 0}),
                         status_case_name);

TEST_F(BatchTest, OfNoFilesWritesEmptySummaries) {
    dir.write("empty-list", std::string());
    // The empty list is the only source of inputs. Naming no files this way is a batch of 0 files
    // and not an error in the arguments.
    const ToolRun result = batch("out", {"--files-from", "empty-list"}, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    // With no signatures the word none takes the place of the table and its column heads. The
    // sections for damaged, unreadable or repeated files are left out when they have no entries.
    EXPECT_EQ(dir.read_text("out/summary.txt"),
              "qmxtrap batch: 0 trap files in out, exit status 0\n"
              "0 complete, 0 cut short, 0 not written whole, 0 unreadable, 0 skipped, 0 refused\n"
              "\n"
              "Signatures by count:\n"
              "none\n");
    // The JSON lines files have no heading line, so without inputs they hold nothing at all.
    EXPECT_EQ(dir.read("out/summary.jsonl"), "");
    EXPECT_EQ(dir.read("out/signatures.jsonl"), "");
}

// Control bytes in names stay on their line in summary.txt (Windows allows
// none in file names).
#if !defined(_WIN32)
TEST_F(BatchTest, SummaryShowsControlBytesOfNamesEscaped) {
    // The name holds a real newline, which would split its entry in the summary if it were copied
    // as it is.
    dir.write("line\nbreak.trp", testing::build_trap_file({write_fault(1, EARLY)}));
    const ToolRun result = batch("out", {}, {"line\nbreak.trp"});
    EXPECT_EQ(result.status, 0);
    // The newline, byte 0x0a, appears as the four characters \x0a; the doubled backslash is only
    // C++ spelling. The heading says "1 trap file" in the singular.
    EXPECT_EQ(dir.read_text("out/summary.txt"),
              "qmxtrap batch: 1 trap file in out, exit status 0\n"
              "1 complete, 0 cut short, 0 not written whole, 0 unreadable, 0 skipped, 0 refused\n"
              "\n"
              "Signatures by count:\n"
              "count  severity  first dump               last dump                signature  [id]\n"
              "    1  high      2026-12-01 22:14:03.512  2026-12-01 22:14:03.512  ACCESS_VIOLATION_WRITE | "
              "QMXSYS!rtk_alloc | "
              "QMXSRV!server_loop  [af366652251069ce]\n"
              "       line\\x0abreak.trp\n");
    // Only the text of the summary is escaped. The report's own file name keeps the newline.
    EXPECT_TRUE(dir.exists("out/line\nbreak.txt"));
}
#endif

}  // namespace
}  // namespace qmx
