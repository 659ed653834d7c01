#include "report/module_list_section.h"

namespace qmx {

SectionFailure write_module_list(RunState& state) {
    for (unsigned i = 0; i < state.header.module_count; ++i) {
        ModuleEntry entry;
        if (!state.trap.read_module_entry(entry)) return SectionFailure::module_entry;
    }
    state.report.write("\n++++++++++++++++++++++++++++++++++++++++++++\n");
    return SectionFailure::none;
}

}  // namespace qmx
