/*
 * Turns an already decoded listing into fixed-width text between two framing lines; an empty
 * listing still gets both.
 */
#include "report/code_listing_section.h"

#include <string_view>

#include "report/line_writer.h"

namespace qmx {

namespace {

constexpr std::string_view OPENING_LINE = "++++++++++++++++++++++++++++++++++++++++++++\n\n";
constexpr std::string_view CLOSING_LINE = "\n++++++++++++++++++++++++++++++++++++++++++++\n";

constexpr std::size_t MNEMONIC_WIDTH = 12;
constexpr std::size_t OPERAND_WIDTH = 51;

// "0x%8.8x %-12s %-51s", then " <<<<\n" on the failing instruction, else "\n".
void write_line(OutputStream& report, const ListingLine& line) {
    // Beside the two columns a line takes at most 18 bytes: "0x", 8 digits, two blanks and the 6
    // of the failing mark. Adding both the widths and the text sizes covers short texts that are
    // padded and longer ones written whole.
    LineWriter(report, 24 + MNEMONIC_WIDTH + OPERAND_WIDTH + line.mnemonic.size() + line.operands.size())
        .text("0x")
        .hex_lower(line.address)
        .put(' ')
        .left_aligned(line.mnemonic, MNEMONIC_WIDTH)
        .put(' ')
        .left_aligned(line.operands, OPERAND_WIDTH)
        .text(line.failing ? " <<<<\n" : "\n");
}

}  // namespace

void write_code_listing(OutputStream& report, const CodeListing& listing) {
    report.write(OPENING_LINE);
    for (const ListingLine& line : listing.lines) write_line(report, line);
    report.write(CLOSING_LINE);
}

}  // namespace qmx
