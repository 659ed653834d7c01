// Whole runs of the built tool on command lines that must not destroy a file:
// trap files and symbol files named as the outfile, standard output appended
// to the trap file, and the conventional options around the legacy ones. Each
// case shows standard output, standard error, the exit status and every file
// left in the directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "report_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// Expected on standard output, not standard error, when the command line itself is wrong: an
// unknown option, a refused value or no infile. An explanation, where there is one, goes to
// standard error apart from it.
const std::string USAGE = "qmxtrap [/p path] [/v] infile [outfile]\n";

// A whole record with one stack word, "abcd", and what the tool reports of it
// with the symbol directory "syms", which does not exist.
Bytes small_trap_file(std::uint32_t pid = 1234) {
    // Only the pid and the stack are set. The other header fields keep the defaults of
    // RecordFields, and the fixed date, time and tid in small_report depend on those defaults.
    RecordFields record;
    record.header.pid = pid;
    // The lowest byte comes first in the text column: 0x64636261 is 61 62 63 64 in memory order
    // and so reads "abcd" in the report.
    record.stack_words = {0x64636261};
    return testing::build_trap_file({record});
}

// The pid is taken as text and must be the number given to small_trap_file: small_report("1") is
// the report of small_trap_file(1). Both defaults are 1234 and have to change together.
std::string small_report(const std::string& pid = "1234") {
    // The symbol path has a backslash on every platform, because the report prints it that way.
    // The missing QMXSRV.dbg gives the fixed rc = 2, which is the system's code for a file that is
    // not found.
    return "\n\nDate - 2026:12:22    Time - 15:4:5:6\nThe following information is for pid <" + pid + "> tid <42>\n" +
           testing::NO_EXCEPTION + testing::NO_CONTEXT +
           "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\nCan't open syms\\QMXSRV.dbg rc = 2\n"
           "\n\nDLL Addresses:\n--------------\n\n" +
           testing::PLUS_LINE + testing::CHAIN_HEADING + testing::STACK_BOTTOM + "  \n 00000000 :64636261 abcd" +
           testing::STACK_TOP;
}

// Built from the iterator range, so zero bytes inside a trap file do not end the string. As
// strings, binary files and text reports fit in the same maps and compare byte for byte.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The three trap files differ only in their pid. That is enough to show in files_after which file
// was kept, which was overwritten and whose report was written: a report made from b.trp would say
// pid <2> where pid <1> is expected.
const std::string A_TRP = text_of(small_trap_file(1));
const std::string B_TRP = text_of(small_trap_file(2));
const std::string C_TRP = text_of(small_trap_file(3));
// A symbol file with one symbol, used only as content that must survive. The cases store it as
// QMXSQL.dbg or QMXSQL.DBG, never as the QMXSRV.dbg that the record's EXE asks for.
const std::string SYMBOLS = text_of(testing::build_symbol_file(0, {{0x1000, "sql_dispatch_table", "sql.c"}}));
// Stands for content that a run may replace or append to. Since it has neither of the protected
// extensions in the cases, the tool is expected to write to it without a complaint.
const std::string OLD_REPORT = "an older report\n";

// The name is the one typed on the command line, with its own slashes and letter case. Through a
// symbolic link the text still speaks of ".trp": for link.txt pointing to b.trp the message names
// link.txt, although the ending is that of the file reached.
std::string trap_file_refusal(const std::string& name) {
    return "qmxtrap: " + name +
           " is a trap file (its name ends in .trp) and is never replaced; qmxtrap reads one trap file per run, so "
           "report on several like this: for f in *.trp; do qmxtrap \"$f\" \"$f.txt\"; done\n";
}

// The counterpart for names that end in .dbg, or that lead by a symbolic link to such a file. A
// hard link to a symbol file gets a different sentence, which its case spells out.
std::string symbol_file_refusal(const std::string& name) {
    return "qmxtrap: " + name +
           " is a symbol file (its name ends in .dbg) and is never replaced; name another file "
           "for the output\n";
}

// This line marks a run that processed its infile to the end, so the cases that refuse an output
// expect it nowhere. Without an outfile it follows the report on the same stream, as in
// StandardOutputAppendedToAnotherFile.
std::string end_of(const std::string& name) { return "end of processing for file " + name + "\n"; }

// Each member has a default, so a case names only what matters to it. The cases use designated
// initializers, which C++ accepts only in the order of declaration: moving a member here breaks
// every case that names it together with one it has passed.
struct RefusalCase {
    // Becomes the last part of the GoogleTest name, so it must be filled in, unique among the
    // cases and made of letters and digits without spaces, dots or dashes.
    std::string name = "";
    std::map<std::string, std::string> files = {};  // in the directory before the run
    // Other names of a file, as a file system that folds letter case gives
    // "A.TRP" for "a.trp": name -> the file it names.
    std::map<std::string, std::string> hard_links = {};
    // Name of the link -> the target text stored in it. The target need not exist: {"j.lnk",
    // "out.txt"} is a dangling link when the tool starts, and following it would create out.txt.
    std::map<std::string, std::string> symbolic_links = {};
    // Handed to the tool as separate words with no shell between, so the glob cases list the names
    // that a shell would have put in place of *.trp.
    std::vector<std::string> arguments = {};
    std::string standard_output_file = "";  // appended to, as ">>" does; captured when empty
    std::string standard_input_file = "";   // given as standard input, as "<" does
    bool posix_only = false;                // names /dev/stdin or /dev/stdout
    // Stays empty in a case that sets standard_output_file: what the tool prints then lands in
    // that file and is expected as part of files_after.
    std::string standard_output = "";
    std::string standard_error = "";
    // The legacy status 4 is the same for a normal end, a refusal and a usage error. Only
    // --exit-status=conventional tells them apart: 0 for a normal end, 2 for a file refused or not
    // opened, 64 for a wrong command line.
    int status = 4;
    std::map<std::string, std::string> files_after = {};  // every file in the directory after the run
};

// The fixture holds nothing, because each case makes its own scratch directory in the test body
// and no file of one case can reach another.
class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Every file in the directory, named with '/' separators. What the run added
// to a file is the tool's text, read with "\n" line ends (see
// with_newline_line_ends); what the test wrote before the run stays as it is.
std::map<std::string, std::string> files_in(const ScratchDirectory& dir,
                                            const std::map<std::string, std::string>& before) {
    // A map sorts by name, so the comparison does not depend on the order in which the file system
    // lists the directory, which is unspecified.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        // Skips directories such as syms and also dangling links, since the check follows a link
        // to its target. Hard links pass as files of their own and must be listed in files_after.
        if (!entry.is_regular_file()) continue;
        // relative() resolves symbolic links first, so link.txt pointing to a.trp is entered as
        // "a.trp" a second time, with the same content. This is why files_after never lists a
        // symbolic link.
        const std::string name = std::filesystem::relative(entry.path(), dir.path()).generic_string();
        const std::string bytes = dir.read(name).value_or("");
        const auto given = before.find(name);
        // If the old content still stands at the start, it is kept raw and only the rest counts as
        // the tool's text. For log.txt the 16 bytes of OLD_REPORT are kept and the appended lines
        // are converted. A replaced file no longer starts with its old content, so nothing is kept
        // and all of it is converted.
        const std::string kept = given != before.end() && bytes.starts_with(given->second) ? given->second : "";
        // Converting the whole file instead could change bytes inside a binary trap file that
        // happen to look like a line end. For an untouched file the rest is empty, which substr
        // allows at exactly the size.
        files[name] = kept + testing::with_newline_line_ends(std::string_view(bytes).substr(kept.size()));
    }
    return files;
}

TEST_P(Refusal, LeavesEveryFileItMustNotWrite) {
    const RefusalCase& c = GetParam();
#if defined(_WIN32)
    if (!c.symbolic_links.empty()) GTEST_SKIP() << "no symbolic links: the C++ library of mingw-w64 cannot make them";
    if (c.posix_only) GTEST_SKIP() << "names /dev/stdin or /dev/stdout, which Windows lacks";
#endif
    // Made only after the skips above, which return from the test, and removed from no one else's
    // use: it belongs to this one case.
    ScratchDirectory dir;
    // Comes before the files because some cases put theirs in syms. The directory holds no
    // QMXSRV.dbg in any case, so it is the file that is not found when the tool looks for symbols,
    // as small_report expects.
    std::filesystem::create_directory(dir.file("syms"));
    for (const auto& [name, content] : c.files) dir.write(name, content);
    // A hard link needs an existing target, so the files must be written first. The standard
    // library takes the existing file as the first argument and the new name as the second.
    for (const auto& [name, target] : c.hard_links) std::filesystem::create_hard_link(dir.file(target), dir.file(name));
    // The target goes in as written, not as a full path, so the system resolves it from the
    // directory of the link: "syms/QMXSQL.dbg" in link.txt means the one in the scratch directory.
    for (const auto& [name, target] : c.symbolic_links) std::filesystem::create_symlink(target, dir.file(name));
    ToolOptions options;
    // Lets the cases use short names. The messages repeat the names as given, so the expected
    // texts need not contain the path of the scratch directory.
    options.working_directory = dir.path();
    if (!c.standard_output_file.empty()) {
        // Appending keeps the file's content until the tool runs. A redirection that truncates, as
        // ">" does, would empty the trap file before the tool could refuse anything.
        options.standard_output = ToolOptions::StandardOutput::appended_to_file;
        options.standard_output_file = dir.file(c.standard_output_file);
    }
    if (!c.standard_input_file.empty()) {
        options.standard_input = ToolOptions::StandardInput::file;
        // Given relative to the working directory, unlike the full path for standard output. It
        // makes /dev/stdin a second name of b.trp, which the tool must then not write its JSON
        // report to.
        options.standard_input_file = c.standard_input_file;
    }
    const ToolRun result = testing::run_tool(c.arguments, options);
    // Zero means that the tool ended by itself and was not killed by a signal. The checks from
    // here on do not stop the test, so one failing run shows all its differences at once.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error, c.standard_error);
    // Compares the whole directory, so a file too many fails as well as a changed or a lost one: a
    // temporary file left behind, or an out.txt written although the run was refused.
    EXPECT_EQ(files_in(dir, c.files), c.files_after);
}

// Used both as the files before the run and as files_after, which says that the run must change
// nothing. The same holds for THREE.
const std::map<std::string, std::string> TWO = {{"a.trp", A_TRP}, {"b.trp", B_TRP}};
const std::map<std::string, std::string> THREE = {{"a.trp", A_TRP}, {"b.trp", B_TRP}, {"c.trp", C_TRP}};

// The rules for an outfile that the cases pin down: an existing file whose name, or whose symbolic
// link's target, ends in .trp or .dbg in whatever letter case is refused, and so is the infile
// under any name. The name decides, not the content: b.dmp holds a trap file and is replaced,
// while a new file may be called new.trp. A hard link to another trap file gets the report and
// b.trp keeps its bytes; a hard link to a file in the symbol directory is refused.
std::vector<RefusalCase> refusal_cases() {
    // a.trp is the infile of each case that expects a report, or its content stands under the
    // infile's name, as with "--a.trp" and "-v". One report with pid 1 therefore serves them all.
    const std::string report_of_a = small_report("1");
    // Where standard output is itself a protected file, even the usual messages would damage it,
    // so those cases expect the explanation on standard error alone and "nothing written". An
    // empty file named new.trp has nothing to lose and is appended to.
    return {
        {.name = "GlobOfTwoTrapFiles",
         .files = TWO,
         .arguments = {"-p", "syms", "a.trp", "b.trp"},
         .standard_output = "could not output file b.trp\n",
         .standard_error = trap_file_refusal("b.trp"),
         .files_after = TWO},
        {.name = "GlobOfThreeTrapFiles",
         .files = THREE,
         .arguments = {"-p", "syms", "a.trp", "b.trp", "c.trp"},
         .standard_output = "could not output file b.trp\n",
         .standard_error =
             "qmxtrap: ignoring extra argument: c.trp (one trap file per run)\n" + trap_file_refusal("b.trp"),
         .files_after = THREE},
        {.name = "UpperCaseTrp",
         .files = {{"a.trp", A_TRP}, {"B.TRP", B_TRP}},
         .arguments = {"-p", "syms", "a.trp", "B.TRP"},
         .standard_output = "could not output file B.TRP\n",
         .standard_error = trap_file_refusal("B.TRP"),
         .files_after = {{"a.trp", A_TRP}, {"B.TRP", B_TRP}}},
        {.name = "MixedCaseTrpInASubdirectory",
         .files = {{"a.trp", A_TRP}, {"syms/b.tRp", B_TRP}},
         .arguments = {"-p", "syms", "a.trp", "syms\\b.tRp"},
         .standard_output = "could not output file syms\\b.tRp\n",
         .standard_error = trap_file_refusal("syms\\b.tRp"),
         .files_after = {{"a.trp", A_TRP}, {"syms/b.tRp", B_TRP}}},
        {.name = "TheTrapFileItself",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"-p", "syms", "a.trp", "./a.trp"},
         .standard_output = "could not output file ./a.trp\n",
         .standard_error = "qmxtrap: ./a.trp: input file is output file; name another file for the output\n",
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "TheTrapFileByAHardLinkOfAnotherName",
         .files = {{"a.trp", A_TRP}},
         .hard_links = {{"same.txt", "a.trp"}},
         .arguments = {"-p", "syms", "a.trp", "same.txt"},
         .standard_output = "could not output file same.txt\n",
         .standard_error = "qmxtrap: same.txt: input file is output file; name another file for the output\n",
         .files_after = {{"a.trp", A_TRP}, {"same.txt", A_TRP}}},
        {.name = "TheTrapFileBySymbolicLinkOfAnotherName",
         .files = {{"a.trp", A_TRP}},
         .symbolic_links = {{"link.txt", "a.trp"}},
         .arguments = {"-p", "syms", "a.trp", "link.txt"},
         .standard_output = "could not output file link.txt\n",
         .standard_error = "qmxtrap: link.txt: input file is output file; name another file for the output\n",
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "TrapFileUnderAnotherExtensionIsReplaced",
         .files = {{"a.trp", A_TRP}, {"b.dmp", B_TRP}},
         .arguments = {"-p", "syms", "a.trp", "b.dmp"},
         .standard_output = end_of("a.trp"),
         .files_after = {{"a.trp", A_TRP}, {"b.dmp", report_of_a}}},
        {.name = "SymbolFile",
         .files = {{"a.trp", A_TRP}, {"syms/QMXSQL.dbg", SYMBOLS}},
         .arguments = {"-p", "syms", "a.trp", "syms/QMXSQL.dbg"},
         .standard_output = "could not output file syms/QMXSQL.dbg\n",
         .standard_error = symbol_file_refusal("syms/QMXSQL.dbg"),
         .files_after = {{"a.trp", A_TRP}, {"syms/QMXSQL.dbg", SYMBOLS}}},
        // The file reached decides, not the name given.
        {.name = "SymbolFileBySymbolicLinkOfAnotherName",
         .files = {{"a.trp", A_TRP}, {"syms/QMXSQL.dbg", SYMBOLS}},
         .symbolic_links = {{"link.txt", "syms/QMXSQL.dbg"}},
         .arguments = {"-p", "syms", "a.trp", "link.txt"},
         .standard_output = "could not output file link.txt\n",
         .standard_error = symbol_file_refusal("link.txt"),
         .files_after = {{"a.trp", A_TRP}, {"syms/QMXSQL.dbg", SYMBOLS}}},
        {.name = "TrapFileBySymbolicLinkOfAnotherName",
         .files = {{"a.trp", A_TRP}, {"b.trp", B_TRP}},
         .symbolic_links = {{"link.txt", "b.trp"}},
         .arguments = {"-p", "syms", "a.trp", "link.txt"},
         .standard_output = "could not output file link.txt\n",
         .standard_error = trap_file_refusal("link.txt"),
         .files_after = {{"a.trp", A_TRP}, {"b.trp", B_TRP}}},
        {.name = "SymbolFileByHardLinkOfAnotherName",
         .files = {{"a.trp", A_TRP}, {"syms/QMXSQL.dbg", SYMBOLS}},
         .hard_links = {{"hard.txt", "syms/QMXSQL.dbg"}},
         .arguments = {"-p", "syms", "a.trp", "hard.txt"},
         .standard_output = "could not output file hard.txt\n",
         .standard_error = "qmxtrap: hard.txt is a symbol file of the symbol directory and is never replaced; name "
                           "another file for the output\n",
         .files_after = {{"a.trp", A_TRP}, {"hard.txt", SYMBOLS}, {"syms/QMXSQL.dbg", SYMBOLS}}},
        {.name = "TrapFileByHardLinkOfAnotherNameKeepsItsContent",
         .files = {{"a.trp", A_TRP}, {"b.trp", B_TRP}},
         .hard_links = {{"hard.txt", "b.trp"}},
         .arguments = {"-p", "syms", "a.trp", "hard.txt"},
         .standard_output = end_of("a.trp"),
         .files_after = {{"a.trp", A_TRP}, {"b.trp", B_TRP}, {"hard.txt", report_of_a}}},
        {.name = "JsonReportOnStandardInputThatIsATrapFile",
         .files = {{"a.trp", A_TRP}, {"b.trp", B_TRP}},
         .arguments = {"--json", "/dev/stdin", "-p", "syms", "a.trp", "out.txt"},
         .standard_input_file = "b.trp",
         .posix_only = true,
         .standard_output = "could not output file /dev/stdin\n",
         .standard_error = trap_file_refusal("/dev/stdin"),
         .files_after = {{"a.trp", A_TRP}, {"b.trp", B_TRP}}},
        {.name = "OutfileOnStandardOutputAppendedToATrapFile",
         .files = {{"a.trp", A_TRP}, {"b.trp", B_TRP}},
         .arguments = {"-p", "syms", "a.trp", "/dev/stdout"},
         .standard_output_file = "b.trp",
         .posix_only = true,
         .standard_error = "qmxtrap: a.trp: input file is output file (standard output); nothing written\n",
         .files_after = {{"a.trp", A_TRP}, {"b.trp", B_TRP}}},
        {.name = "StandardOutputAppendedToASymbolFile",
         .files = {{"a.trp", A_TRP}, {"syms/QMXSQL.dbg", SYMBOLS}},
         .arguments = {"-p", "syms", "a.trp", "out.txt"},
         .standard_output_file = "syms/QMXSQL.dbg",
         .standard_error = "qmxtrap: a.trp: input file is output file (standard output); nothing written\n",
         .files_after = {{"a.trp", A_TRP}, {"syms/QMXSQL.dbg", SYMBOLS}}},
        {.name = "StandardOutputOnANewFileNamedTrp",
         .files = {{"a.trp", A_TRP}, {"new.trp", ""}},
         .arguments = {"-p", "syms", "a.trp", "out.txt"},
         .standard_output_file = "new.trp",
         .files_after = {{"a.trp", A_TRP}, {"new.trp", end_of("a.trp")}, {"out.txt", report_of_a}}},
        // The JSON report and the outfile, or standard output, in one file.
        {.name = "JsonReportAndOutfileThroughADanglingLink",
         .files = {{"a.trp", A_TRP}},
         .symbolic_links = {{"j.lnk", "out.txt"}},
         .arguments = {"--json", "j.lnk", "-p", "syms", "a.trp", "out.txt"},
         .standard_output = "could not output file j.lnk\n",
         .standard_error = "qmxtrap: j.lnk: the JSON report would replace the report; name another file for it\n",
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "JsonReportAndOutfileThroughTwoDanglingLinks",
         .files = {{"a.trp", A_TRP}},
         .symbolic_links = {{"la", "tgt"}, {"lb", "tgt"}},
         .arguments = {"--json", "la", "-p", "syms", "a.trp", "lb"},
         .standard_output = "could not output file la\n",
         .standard_error = "qmxtrap: la: the JSON report would replace the report; name another file for it\n",
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "JsonReportOnStandardOutputWithTheReport",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"--json", "/dev/stdout", "-p", "syms", "a.trp"},
         .posix_only = true,
         .standard_output = "could not output file /dev/stdout\n",
         .standard_error = "qmxtrap: /dev/stdout: the JSON report would go to standard output, which carries the "
                           "report; name a file for it\n",
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "JsonReportOnStandardOutputWithTheMessages",
         .files = {{"a.trp", A_TRP}, {"log.txt", OLD_REPORT}},
         .arguments = {"--json", "/dev/stdout", "-p", "syms", "a.trp", "out.txt"},
         .standard_output_file = "log.txt",
         .posix_only = true,
         .standard_error = "qmxtrap: /dev/stdout: the JSON report would go to standard output, which carries the "
                           "messages; name a file for it\n",
         .files_after = {{"a.trp", A_TRP}, {"log.txt", OLD_REPORT + "could not output file /dev/stdout\n"}}},
        {.name = "UpperCaseSymbolFile",
         .files = {{"a.trp", A_TRP}, {"QMXSQL.DBG", SYMBOLS}},
         .arguments = {"-p", "syms", "a.trp", "QMXSQL.DBG"},
         .standard_output = "could not output file QMXSQL.DBG\n",
         .standard_error = symbol_file_refusal("QMXSQL.DBG"),
         .files_after = {{"a.trp", A_TRP}, {"QMXSQL.DBG", SYMBOLS}}},
        {.name = "NewFileNamedTrpIsWritten",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"-p", "syms", "a.trp", "new.trp"},
         .standard_output = end_of("a.trp"),
         .files_after = {{"a.trp", A_TRP}, {"new.trp", report_of_a}}},
        {.name = "ReportIsReplaced",
         .files = {{"a.trp", A_TRP}, {"a.txt", OLD_REPORT}},
         .arguments = {"-p", "syms", "a.trp", "a.txt"},
         .standard_output = end_of("a.trp"),
         .files_after = {{"a.trp", A_TRP}, {"a.txt", report_of_a}}},
        {.name = "StandardOutputAppendedToTheTrapFile",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"-p", "syms", "a.trp"},
         .standard_output_file = "a.trp",
         .standard_error = "qmxtrap: a.trp: input file is output file (standard output); nothing written\n",
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "StandardOutputAppendedToTheTrapFileWithAnOutfile",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"-p", "syms", "a.trp", "a.txt"},
         .standard_output_file = "a.trp",
         .standard_error = "qmxtrap: a.trp: input file is output file (standard output); nothing written\n",
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "StandardOutputAppendedToAnotherFile",
         .files = {{"a.trp", A_TRP}, {"log.txt", OLD_REPORT}},
         .arguments = {"-p", "syms", "a.trp"},
         .standard_output_file = "log.txt",
         .files_after = {{"a.trp", A_TRP}, {"log.txt", OLD_REPORT + report_of_a + end_of("a.trp")}}},
        {.name = "DoubleDashReadsAFileNamedLikeAnOption",
         .files = {{"--a.trp", A_TRP}},
         .arguments = {"-p", "syms", "--", "--a.trp", "out.txt"},
         .standard_output = end_of("--a.trp"),
         .files_after = {{"--a.trp", A_TRP}, {"out.txt", report_of_a}}},
        {.name = "DoubleDashReadsAFileNamedLikeALegacyOption",
         .files = {{"-v", A_TRP}},
         .arguments = {"-p", "syms", "--", "-v", "out.txt"},
         .standard_output = end_of("-v"),
         .files_after = {{"-v", A_TRP}, {"out.txt", report_of_a}}},
        {.name = "UnknownOption",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"--bogus", "a.trp", "out.txt"},
         .standard_output = USAGE,
         .standard_error = "qmxtrap: unknown option --bogus (a file of that name is read as ./--bogus or -- --bogus)\n",
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "UnknownWordThatNamesAFileIsTheInfile",
         .files = {{"--a.trp", A_TRP}},
         .arguments = {"-p", "syms", "--a.trp", "out.txt"},
         .standard_output = end_of("--a.trp"),
         .standard_error = "qmxtrap: warning: --a.trp is no option; reading the file of that name (write -- --a.trp "
                           "or ./--a.trp to say so)\n",
         .files_after = {{"--a.trp", A_TRP}, {"out.txt", report_of_a}}},
        {.name = "DotSlashNamesAFileThatLooksLikeAnOption",
         .files = {{"--a.trp", A_TRP}},
         .arguments = {"-p", "syms", "./--a.trp", "out.txt"},
         .standard_output = end_of("./--a.trp"),
         .files_after = {{"--a.trp", A_TRP}, {"out.txt", report_of_a}}},
        {.name = "OutfileThatLooksLikeAnOption",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"-p", "syms", "a.trp", "--help"},
         .standard_output = end_of("a.trp"),
         .standard_error = "qmxtrap: warning: writing the report to a file named --help: the argument after the "
                           "infile is the outfile, whatever it reads; options go before the infile\n",
         .files_after = {{"a.trp", A_TRP}, {"--help", report_of_a}}},
        {.name = "OutfileThatLooksLikeALegacyOption",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"-p", "syms", "a.trp", "-v"},
         .standard_output = end_of("a.trp"),
         .standard_error = "qmxtrap: warning: writing the report to a file named -v: the argument after the "
                           "infile is the outfile, whatever it reads; options go before the infile\n",
         .files_after = {{"a.trp", A_TRP}, {"-v", report_of_a}}},
        {.name = "ConventionalStatusOfARefusal",
         .files = TWO,
         .arguments = {"--exit-status=conventional", "-p", "syms", "a.trp", "b.trp"},
         .standard_output = "could not output file b.trp\n",
         .standard_error = trap_file_refusal("b.trp"),
         .status = 2,
         .files_after = TWO},
        {.name = "ConventionalStatusOfAnUnknownOption",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"--exit-status", "conventional", "--bogus"},
         .standard_output = USAGE,
         .standard_error = "qmxtrap: unknown option --bogus (a file of that name is read as ./--bogus or -- --bogus)\n",
         .status = 64,
         .files_after = {{"a.trp", A_TRP}}},
        {.name = "ConventionalStatusOfANormalEnd",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"--exit-status=conventional", "-p", "syms", "a.trp", "a.txt"},
         .standard_output = end_of("a.trp"),
         .status = 0,
         .files_after = {{"a.trp", A_TRP}, {"a.txt", report_of_a}}},
        {.name = "ConventionalStatusOfAFileThatCannotBeOpened",
         .arguments = {"--exit-status=conventional", "missing.trp"},
         .standard_output = "could not input file missing.trp\n",
         .standard_error = "qmxtrap: cannot open missing.trp: No such file or directory\n",
         .status = 2},
        {.name = "ConventionalStatusWithoutInfile",
         .arguments = {"--exit-status=conventional", "-p", "syms"},
         .standard_output = USAGE,
         .status = 64},
        {.name = "RefusedExitStatusValue",
         .files = {{"a.trp", A_TRP}},
         .arguments = {"--exit-status=loud", "a.trp", "out.txt"},
         .standard_output = USAGE,
         .standard_error = "qmxtrap: invalid value \"loud\" for --exit-status (--exit-status=conventional)\n",
         .files_after = {{"a.trp", A_TRP}}},
    };
}

// The argument after --json is its file, whatever it reads: a file named
// like an option is written, with a warning, as for the outfile.
TEST(JsonFileNamedLikeAnOption, IsWrittenWithAWarning) {
    // "--brief" has the form of an option and "--" would otherwise end the options. Both must be
    // taken as the value of --json, leaving a.trp and out.txt as infile and outfile.
    for (const char* name : {"--brief", "--"}) {
        ScratchDirectory dir;
        dir.write("a.trp", A_TRP);
        ToolOptions options;
        options.working_directory = dir.path();
        const ToolRun result = testing::run_tool({"-p", "syms", "--json", name, "a.trp", "out.txt"}, options);
        EXPECT_EQ(result.status, 4);
        // Shows that the odd name did not shift the arguments after it: a.trp was still read as
        // the infile.
        EXPECT_EQ(result.standard_output, end_of("a.trp"));
        // The first piece is made a std::string because two plain character pointers cannot be
        // joined with +.
        EXPECT_EQ(result.standard_error, std::string("qmxtrap: warning: writing the JSON report to a file named ") +
                                             name +
                                             ": the argument after --json is its file, whatever it reads "
                                             "(--json=FILE says so)\n");
        // Checks only that a JSON object was begun under that name, not what it holds. A file that
        // was not written reads as "" and fails here like any wrong content.
        EXPECT_TRUE(dir.read(name).value_or("").starts_with("{")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Refusal, ::testing::ValuesIn(refusal_cases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qmx
