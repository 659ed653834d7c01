/*
 * Writes a call chain as fixed-width text: the heading, then one call per frame, then the closing
 * step. Nothing is kept between these calls, so their order rests with the caller. Resolved frames
 * go to the report alone, while an invalid entry or a cut list also puts a line on standard
 * output.
 */
#include "report/call_chain_section.h"

#include <string_view>

#include "analysis/record_rules.h"
#include "report/line_writer.h"
#include "report/messages.h"

namespace qmx {

namespace {

// "%8.8lX %8.8lX %8.8lX %8.8lX %s \n" with the LocationText of the second
// column, then "                                 or %s\n" (33 blanks put the
// alternative under the LocationText) when there is an AlternativeText.
void write_resolved_line(OutputStream& report, std::uint32_t first, const ResolvedAddress& resolved,
                         std::uint32_t third, std::uint32_t fourth) {
    const std::string_view location = as_c_text(location_text(resolved));
    // Four columns of 8 digits and a blank take 36 bytes and the ending 2, so 40 covers all but
    // the location; shown_size counts a control byte there as four characters.
    LineWriter(report, 40 + LineWriter::shown_size(location))
        .hex_upper(first)
        .put(' ')
        .hex_upper(resolved.address)
        .put(' ')
        .hex_upper(third)
        .put(' ')
        .hex_upper(fourth)
        .put(' ')
        .shown(location)
        .text(" \n");
    if (resolved.alternative) {
        const std::string_view alternative = as_c_text(resolved.alternative->text);
        LineWriter(report, 40 + LineWriter::shown_size(alternative))
            .text("                                 or ")
            .shown(alternative)
            .put('\n');
    }
}

void write_invalid_entry(OutputStream& standard_output, OutputStream& report, std::uint32_t frame_pointer) {
    const MessagePair pair = invalid_entry_pair(frame_pointer);
    standard_output.write(pair.standard_output);
    report.write(pair.report);
}

}  // namespace

void write_call_chain_heading(OutputStream& report) {
    report.write("\nStack calling chain: \n");
    report.write("--EBP -----EIP-----ARGS-- \n");
}

void write_frame_text(OutputStream& standard_output, OutputStream& report, const Frame& frame) {
    // Tested before `invalid`, so a lookahead frame is written as resolved whatever that flag
    // says. It must hold a resolved address, which is dereferenced unchecked.
    if (frame.kind == FrameKind::lookahead) {
        write_resolved_line(report, 0, *frame.resolved, frame.ecx, 0);
        return;
    }
    // Leaving here keeps an invalid entry from the unchecked dereference of `resolved` below.
    if (frame.invalid) {
        write_invalid_entry(standard_output, report, frame.entry.frame_pointer);
        return;
    }
    const FrameEntry& entry = frame.entry;
    write_resolved_line(report, entry.frame_pointer, *frame.resolved, entry.arg1, entry.arg2);
    if (frame.handler_arg) write_resolved_line(report, 0, *frame.handler_arg, 0, 0);
}

void write_call_chain_end(OutputStream& standard_output, OutputStream& report, const CallChain& chain) {
    if (chain.cut_after_frame_pointer) write_invalid_entry(standard_output, report, *chain.cut_after_frame_pointer);
}

}  // namespace qmx
