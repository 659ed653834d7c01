/*
 * Gathers a run's facts from its records, then turns a finished file's state, output success and
 * run end into an exit class and a summary word.
 */
#include "batch/file_facts.h"

namespace qmx {

// Once the frames have passed, the record's classification is known too.
void FileFactsView::end_frames(const RecordModel& record) {
    choice_.offer(record, [](const RecordModel& offered) {
        return FailingRecordFacts{offered.index, offered.header, offered.exception, offered.classification};
    });
}

void FileFactsView::end_record(const RecordModel& record, bool stack_whole) {
    // The record's own cut wins over a stack that was not whole. A later whole record leaves an
    // earlier cut in place.
    if (record.cut_short) {
        cut_short_ = record.cut_short;
    } else if (!stack_whole) {
        cut_short_ = RecordElement::stack_dump;
    }
}

BatchEnd batch_end_of(const FileSummary& file) {
    // Failed output outranks the state here, whereas end_word looks at the state first: an
    // unreadable file with outputs_whole false gives output_not_whole here but "unreadable" there.
    if (!file.outputs_whole) return BatchEnd::output_not_whole;
    if (file.state != InputState::reported) return BatchEnd::input_not_reported;
    if (file.end == RunEnd::record_cut_short || file.end == RunEnd::module_entry_cut_short) return BatchEnd::cut_short;
    return BatchEnd::complete;
}

std::string_view input_state_name(InputState state) {
    switch (state) {
        case InputState::unreadable:
            return "unreadable";
        case InputState::skipped:
            return "skipped";
        case InputState::refused:
            return "refused";
        case InputState::reported:
            break;
    }
    return "reported";
}

std::string_view end_word(const FileSummary& file) {
    if (file.state != InputState::reported) return input_state_name(file.state);
    if (!file.outputs_whole) return "write_failure";
    if (file.end == RunEnd::record_cut_short || file.end == RunEnd::module_entry_cut_short) return "cut_short";
    return "end_of_file";
}

}  // namespace qmx
