#include "report/failing_instruction_section.h"

#include <string>
#include <vector>

#include "report/code_listing.h"
#include "report/routine_names.h"
#include "symbols/address_resolution.h"

namespace qmx {

namespace {

// The failing instruction named by symbol, and the nearest symbol above it
// when that lies in another group. Returns the LocationText and whether an
// AlternativeText was written.
bool write_failing_location(RunState& state, std::string& location) {
    std::string alternative;
    locate_address(state.modules, state.failing_address, location);
    const bool has_alternative = alternative_location(state.modules, state.failing_address, location, alternative);
    state.report.printf("Failing instruction at %8.8lx %s\n", static_cast<unsigned long>(state.failing_address),
                        location.c_str());
    if (has_alternative) state.report.printf("                               or %s\n", alternative.c_str());
    return has_alternative;
}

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

SectionFailure write_failing_instruction(RunState& state) {
    std::string location;
    const bool has_alternative = write_failing_location(state, location);
    // Inside the product's exception handler the word at the top of the
    // stack is the return address of its caller, which the call chain shows
    // as an extra first line.
    if (!has_alternative && names_exception_handler(location)) {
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
