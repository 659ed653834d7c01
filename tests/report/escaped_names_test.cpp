// Names from symbol files in the sections that print them: control bytes
// (C0, DEL, C1) as \xnn, every other byte as it is, the text up to its
// first NUL.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/output_stream.h"
#include "report/call_chain_section.h"
#include "report/failing_instruction_section.h"
#include "report/stack_scan_section.h"

namespace qmx {
namespace {

// A LocationText and an AlternativeText as address_resolution writes them.
ResolvedAddress resolved(const std::string& location, const std::string& alternative) {
    ResolvedAddress address;
    // Each test's expected line spells this address out as 10002010, so the two must change
    // together.
    address.address = 0x10002010;
    address.location.emplace().text = location;
    // An empty alternative leaves the optional unset instead of holding an empty text, which is
    // the case where no "or" line is expected.
    if (!alternative.empty()) address.alternative.emplace().text = alternative;
    return address;
}

// The first two fields are the raw texts handed to the writers; the shown ones are what the report
// must hold, without the blanks and line ends that each section adds.
struct NameCase {
    std::string location;
    std::string alternative;
    std::string shown_location;
    std::string shown_alternative;
};

// The last case probes the edges of the escaped ranges: 1f, 7f, 80 and 9f are escaped, while a0,
// just past C1, stays raw. Its alternative needs the explicit length 31, since a plain literal
// would end at the NUL and never test the cut; the expected text stops after "<x", losing even the
// closing bracket.
const NameCase CASES[] = {
    {"offset: 00000010 in <open>  <rtk.c>", "", "offset: 00000010 in <open>  <rtk.c>", ""},
    // Latin-1 and UTF-8 letters stay as they are.
    {"offset: 00000010 in <caf\xe9>  <r\xc3\xa9sum\xc3\xa9.c>", "",
     "offset: 00000010 in <caf\xe9>  <r\xc3\xa9sum\xc3\xa9.c>", ""},
    {std::string("offset: 00000010 in <a\x1b[2J\rb\x7f>  <\x01\x1f\x80\x9f\xa0.c>"),
     std::string("offset:-00000004 in <\n\t>  <x\0y>", 31),
     "offset: 00000010 in <a\\x1b[2J\\x0db\\x7f>  <\\x01\\x1f\\x80\\x9f\xa0.c>",
     "offset:-00000004 in <\\x0a\\x09>  <x"},
};

TEST(EscapedNames, InTheFailingInstructionLine) {
    for (const NameCase& c : CASES) {
        // The inner block destroys the stream before the string is compared, so output written
        // only on destruction is counted too.
        std::string report;
        {
            OutputStream stream(report);
            write_failing_location_text(stream, resolved(c.location, c.alternative));
        }
        std::string expected = "Failing instruction at 10002010 " + c.shown_location + "\n";
        if (!c.alternative.empty()) expected += "                               or " + c.shown_alternative + "\n";
        EXPECT_EQ(report, expected);
    }
}

TEST(EscapedNames, InTheCallChain) {
    for (const NameCase& c : CASES) {
        std::string report;
        std::string standard_output;
        {
            OutputStream stream(report);
            OutputStream out(standard_output);
            Frame frame;
            // The fifth value, 3, appears nowhere in the expected line, which shows only the first
            // four.
            frame.entry = {0x0012FF30, 0x10002010, 1, 2, 3};
            frame.resolved = resolved(c.location, c.alternative);
            write_frame_text(out, stream, frame);
        }
        // Unlike the failing-instruction line, a chain line has a blank between the location and
        // the line end.
        std::string expected = "0012FF30 10002010 00000001 00000002 " + c.shown_location + " \n";
        if (!c.alternative.empty()) expected += "                                 or " + c.shown_alternative + "\n";
        EXPECT_EQ(report, expected);
        EXPECT_EQ(standard_output, "");
    }
}

TEST(EscapedNames, InTheStackScan) {
    for (const NameCase& c : CASES) {
        std::string report;
        {
            OutputStream stream(report);
            StackScan scan;
            scan.address = 0x0012FF00;
            scan.bytes_scanned = 4;
            // The alternative is left out here, so only the location's escaping is checked in this
            // section.
            scan.words.push_back(ScannedWord{.stack_address = 0x0012FF00, .resolved = resolved(c.location, "")});
            write_stack_scan_text(stream, scan);
        }
        EXPECT_EQ(report,
                  "\nStack scan (possible return addresses, low trust): 4 bytes from 0012FF00\n"
                  "0012FF00 10002010 " +
                      c.shown_location + "\n");
    }
}

}  // namespace
}  // namespace qmx
