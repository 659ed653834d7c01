// --scan in the text report: a section after each record's stack dump, and
// nothing else changed; never without the option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using testing::RecordFields;
using testing::ToolOptions;
using testing::ToolRun;

// with_sections looks for this whole line, newline included, so a section inserted after it starts
// on a line of its own.
const std::string STACK_TOP = "/*----- Stack Top -----*/\n";

// Each test starts with a scratch directory that holds the symbol files and a trap file of two
// records. Some stack words of the first record fall inside symbols and none of the second do, so
// one run shows both a scan with hits and an empty one.
class StackScanReport : public ::testing::Test {
protected:
    StackScanReport() {
        write_symbol_directory(dir);
        RecordFields first = thread_at(SQL_EXECUTE + 0x25);
        first.exception = access_violation(SQL_EXECUTE + 0x25, 0, 0);
        first.context->esp = 0x0012FF00;
        first.frames = {frame(0, SQL_EXECUTE + 0x2A)};
        // Five words, four bytes apart from esp 0012FF00. Those at 0012FF04, 0012FF0C and 0012FF10
        // point into symbols; the stack address at 0012FF00 and 0x7C901234 at 0012FF08 name none,
        // so the scan must leave them out.
        first.stack_words = {0x0012FF30, SQL_EXECUTE + 0x2A, 0x7C901234, RTK_ALLOC + 0x10, SERVER_LOOP + 0x10};
        RecordFields second = thread_at(RTK_PROCESS_SETUP + 4);
        second.context->esp = 0x0022FF00;
        second.stack_words = {0x00000001, 0x00000002};
        dir.write("in.trp", testing::build_trap_file({first, second}));
    }
    // The output name goes last, after the caller's options, so runs with different names leave
    // their reports side by side for comparison. The fixed TZ keeps the machine's own time zone
    // out of the result.
    ToolRun run(std::vector<std::string> options, const std::string& outfile) {
        ToolOptions tool;
        tool.working_directory = dir.path();
        tool.environment["TZ"] = "UTC";
        options.insert(options.end(), {"-p", "syms", "in.trp", outfile});
        return testing::run_tool(options, tool);
    }
    testing::ScratchDirectory dir;
};

// `report` with `sections` put after its stack dumps, in turn.
std::string with_sections(std::string report, const std::vector<std::string>& sections) {
    std::size_t at = 0;
    for (const std::string& section : sections) {
        at = report.find(STACK_TOP, at);
        // This text differs from a real report, so a missing stack dump fails the comparison. It
        // also covers a plain report that can't be read: that becomes an empty string, and two
        // missing reports don't pass as equal.
        if (at == std::string::npos) return "(fewer stack dumps than sections)";
        at += STACK_TOP.size();
        report.insert(at, section);
        // Step over the inserted text, so the next search finds the following record's dump.
        at += section.size();
    }
    return report;
}

TEST_F(StackScanReport, FollowsEachStackDump) {
    const ToolRun plain = run({}, "plain.txt");
    const std::string report = dir.read_text("plain.txt").value_or("");
    const ToolRun all = run({"--scan"}, "all.txt");
    EXPECT_EQ(all.status, plain.status);
    EXPECT_EQ(all.standard_output, plain.standard_output);
    EXPECT_EQ(dir.read_text("all.txt").value_or(""),
              with_sections(report, {"\n"
                                     "Stack scan (possible return addresses, low trust): 20 bytes from 0012FF00\n"
                                     "0012FF04 1040042A offset: 0000002a in <sql_execute>  <sqlexec.c>\n"
                                     "0012FF0C 10003010 offset: 00000010 in <rtk_alloc>  <rtkmem.c>\n"
                                     "0012FF10 00401210 offset: 00000010 in <server_loop>  <qmxsrv.c>\n",
                                     "\n"
                                     "Stack scan (possible return addresses, low trust): 8 bytes from 0022FF00\n"
                                     "no word names a symbol\n"}));
    // Twelve bytes are the three words from 0012FF00 to 0012FF08, which leaves one hit. The second
    // dump holds only 8 bytes, so its section gives 8 and not the bound.
    const ToolRun bounded = run({"--scan=12"}, "bounded.txt");
    EXPECT_EQ(bounded.status, plain.status);
    EXPECT_EQ(dir.read_text("bounded.txt").value_or(""),
              with_sections(report, {"\n"
                                     "Stack scan (possible return addresses, low trust): 12 bytes from 0012FF00\n"
                                     "0012FF04 1040042A offset: 0000002a in <sql_execute>  <sqlexec.c>\n",
                                     "\n"
                                     "Stack scan (possible return addresses, low trust): 8 bytes from 0022FF00\n"
                                     "no word names a symbol\n"}));
    // Never without the option: the report has no such section.
    EXPECT_EQ(report.find("Stack scan"), std::string::npos);
}

}  // namespace
}  // namespace qmx
