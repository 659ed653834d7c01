/*
 * Writes the failing address with its symbol text, then the code listing if the record holds one.
 */
#include "report/failing_instruction_section.h"

#include "analysis/record_rules.h"
#include "report/code_listing_section.h"
#include "report/line_writer.h"

namespace qmx {

void write_failing_location_text(OutputStream& report, const ResolvedAddress& failing) {
    const std::string_view location = as_c_text(location_text(failing));
    // The fixed text is 23 + 8 + 1 + 1 = 33 bytes, within the 40 set aside. The writer checks no
    // bounds, so longer wording needs a larger figure.
    LineWriter(report, 40 + LineWriter::shown_size(location))
        .text("Failing instruction at ")
        .hex_lower(failing.address)
        .put(' ')
        .shown(location)
        .put('\n');
    if (failing.alternative) {
        // 31 blanks put the alternative under the LocationText.
        const std::string_view alternative = as_c_text(failing.alternative->text);
        // The writer above was a temporary and has committed its line by now, so this one reserves
        // afresh.
        LineWriter(report, 40 + LineWriter::shown_size(alternative))
            .text("                               or ")
            .shown(alternative)
            .put('\n');
    }
}

void write_failing_instruction_text(OutputStream& report, const FailingInstruction& failing) {
    write_failing_location_text(report, failing.failing);
    if (failing.code) write_code_listing(report, failing.code->listing);
}

}  // namespace qmx
