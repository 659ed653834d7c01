#include "report/failing_instruction_section.h"

#include <vector>

namespace qmx {

SectionFailure write_failing_instruction(RunState& state) {
    std::vector<std::uint8_t> code;
    if (!state.trap.read_code_dump(state.header.code_size, code)) return SectionFailure::code_dump;
    return SectionFailure::none;
}

std::uint32_t peek_first_stack_word(TrapReader&, std::uint16_t) { return 0; }

}  // namespace qmx
