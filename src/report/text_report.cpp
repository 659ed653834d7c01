/*
 * Feeds one record at a time to the section writers as the callbacks arrive: begin_record, frame,
 * end_frames, stack_piece, end_record. Text is written as soon as its data comes, so that order of
 * calls is the order of the report. The stack dump is the one section that carries state between
 * calls, in stack_; the rest is decided from the record passed in.
 */
#include "report/text_report.h"

#include <utility>

#include "report/call_chain_section.h"
#include "report/failing_instruction_section.h"
#include "report/messages.h"
#include "report/module_list_section.h"
#include "report/record_heading_section.h"
#include "report/stack_scan_section.h"
#include "report/version_report.h"

namespace qmx {

// Both streams are held by reference and must outlive this object, while the path is kept as its
// own string.
TextReport::TextReport(OutputStream& standard_output, OutputStream& report, std::string input_path,
                       long long utc_bias_seconds)
    : standard_output_(standard_output),
      report_(report),
      input_path_(std::move(input_path)),
      utc_bias_seconds_(utc_bias_seconds),
      stack_(report) {}

void TextReport::begin_record(const RecordModel& record) {
    // The version report is complete after this call, and end_frames does nothing for such a
    // record.
    if (record.version_mode) {
        write_version_text(report_, record, input_path_, utc_bias_seconds_);
        return;
    }
    begin_full_record(record);
}

// The sections in the order their data lies; a section cut short is where
// the text of the record stops.
void TextReport::begin_full_record(const RecordModel& record) {
    write_heading_text(report_, record.header);
    // An empty cut_short compares unequal to every element, so a whole record passes these tests.
    if (record.cut_short == RecordElement::exception_record) return;
    write_exception_text(report_, record.header, record.exception);
    if (record.cut_short == RecordElement::context_record) return;
    write_register_text(report_, record.header, record.context);
    if (!record.modules) return;
    write_module_list_text(standard_output_, report_, *record.modules, record.cut_short != RecordElement::module_entry);
    if (record.failing_instruction) write_failing_instruction_text(report_, *record.failing_instruction);
    if (record.call_chain) write_call_chain_heading(report_);
}

void TextReport::frame(const Frame& frame) { write_frame_text(standard_output_, report_, frame); }

void TextReport::end_frames(const RecordModel& record) {
    if (record.version_mode) return;
    if (record.call_chain) write_call_chain_end(standard_output_, report_, *record.call_chain);
    // begin also drops bytes carried over from a stack that was never ended.
    if (record.stack) stack_.begin(record.stack->address);
}

void TextReport::stack_piece(std::span<const std::uint8_t> bytes) { stack_.piece(bytes); }

void TextReport::end_record(const RecordModel& record, bool stack_whole) {
    // A stack that was not read back whole gets neither its unfinished row nor the top line, and
    // no scan.
    if (record.stack && stack_whole) {
        stack_.end();
        if (record.scan) write_stack_scan_text(report_, *record.scan);
    }
    // A cut found in the record wins over a failed read-back, so one failure pair at most ends the
    // record.
    std::optional<RecordElement> failure = record.cut_short;
    if (!failure && !stack_whole) failure = RecordElement::stack_dump;
    if (!failure) return;
    // The plain line first, then the report's.
    const MessagePair pair = failure_pair(*failure);
    standard_output_.write(pair.standard_output);
    report_.write(pair.report);
}

std::string end_of_file_line(std::string_view input_path) {
    return "end of processing for file " + std::string(input_path) + "\n";
}

void TextReport::end_of_file() { standard_output_.write(end_of_file_line(input_path_)); }

}  // namespace qmx
