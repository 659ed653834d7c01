#include "report/failing_instruction_section.h"

#include <vector>

#include "analysis/code_listing.h"
#include "analysis/record_rules.h"
#include "analysis/symbol_access.h"
#include "report/code_listing.h"
#include "report/line_writer.h"

namespace qmx {

namespace {

// Passes over the FrameEntry list up to its terminator; the entries' values
// do not matter here.
bool pass_over_frame_list(TrapReader& trap) {
    FrameEntry entry;
    for (;;) {
        switch (trap.read_frame_entry(entry)) {
            case FrameRead::entry:
                continue;
            case FrameRead::end_of_list:
                return true;
            case FrameRead::short_read:
                return false;
        }
    }
}

// From the first byte of the code dump to the first stack word: the code
// dump, the FrameEntry list, word_count, then the word itself.
std::uint32_t read_first_stack_word(TrapReader& trap, std::uint16_t code_size) {
    std::uint32_t word_count = 0;
    std::uint32_t first_word = 0;
    if (code_size == 0 || !trap.skip(code_size)) return 0;
    if (!pass_over_frame_list(trap)) return 0;
    if (!trap.read_u32(word_count) || !trap.read_u32(first_word)) return 0;
    return first_word;
}

}  // namespace

void write_failing_location_text(OutputStream& report, const ResolvedAddress& failing) {
    const std::string_view location = as_c_text(location_text(failing));
    LineWriter(report, 40 + location.size())
        .text("Failing instruction at ")
        .hex_lower(failing.address)
        .put(' ')
        .text(location)
        .put('\n');
    if (failing.alternative) {
        // 31 blanks put the alternative under the LocationText.
        const std::string_view alternative = as_c_text(failing.alternative->text);
        LineWriter(report, 40 + alternative.size())
            .text("                               or ")
            .text(alternative)
            .put('\n');
    }
}

void write_failing_instruction_text(OutputStream& report, const FailingInstruction& failing) {
    write_failing_location_text(report, failing.failing);
    if (failing.code) write_code_listing(report, failing.code->listing);
}

SectionFailure write_failing_instruction(RunState& state) {
    FailingInstruction failing;
    failing.failing = resolve(state.modules, state.failing_address);
    write_failing_location_text(state.report, failing.failing);
    if (wants_lookahead(failing.failing)) {
        state.extra_frame_address = peek_first_stack_word(state.trap, state.header.code_size);
    }
    std::vector<std::uint8_t> code;
    if (!state.trap.read_code_dump(state.header.code_size, code)) return SectionFailure::code_dump;
    list_code_dump(state.report, state.context.Eip, state.header.code_address, code);
    return SectionFailure::none;
}

std::uint32_t peek_first_stack_word(TrapReader& trap, std::uint16_t code_size) {
    const std::optional<long long> position = trap.note_position();
    if (!position) return 0;
    const std::uint32_t first_word = read_first_stack_word(trap, code_size);
    trap.return_to(*position);
    return first_word;
}

}  // namespace qmx
