#include "report/stack_dump_section.h"

#include <vector>

namespace qmx {

SectionFailure write_stack_dump(RunState& state) {
    std::uint32_t word_count = 0;
    std::vector<std::uint8_t> words;
    if (!state.trap.read_stack_dump(word_count, words)) return SectionFailure::stack_dump;
    return SectionFailure::none;
}

}  // namespace qmx
