/*
 * Writes a stack scan as text: a heading, then one line per listed word and a count of those left
 * out, or a single sentence when no word was listed.
 */
#include "report/stack_scan_section.h"

#include "analysis/record_rules.h"
#include "report/line_writer.h"

namespace qmx {

void write_stack_scan_text(OutputStream& report, const StackScan& scan) {
    report.printf("\nStack scan (possible return addresses, low trust): %llu bytes from %8.8X\n",
                  static_cast<unsigned long long>(scan.bytes_scanned), scan.address);
    if (scan.words.empty()) {
        report.write("no word names a symbol\n");
        return;
    }
    for (const ScannedWord& word : scan.words) {
        const std::string_view location = as_c_text(location_text(word.resolved));
        // The 19 characters beside the location are two addresses of eight hex digits, the space
        // after each and the line end: 8 + 1 + 8 + 1 + 1.
        LineWriter line(report, 19 + LineWriter::shown_size(location));
        line.hex_upper(word.stack_address).put(' ').hex_upper(word.resolved.address).put(' ').shown(location).put('\n');
    }
    if (scan.words_left_out > 0) {
        report.printf("and %llu more words that name a symbol, not listed\n",
                      static_cast<unsigned long long>(scan.words_left_out));
    }
}

}  // namespace qmx
