#include "driver/record_loop.h"

#include "driver/exit_status.h"
#include "driver/failure_pair.h"
#include "report/call_chain_section.h"
#include "report/failing_instruction_section.h"
#include "report/module_list_section.h"
#include "report/record_heading_section.h"
#include "report/stack_dump_section.h"
#include "report/version_report.h"

namespace qmx {

namespace {

// The sections of one record, in the order in which their data lies.
SectionFailure write_full_record(RunState& state) {
    write_record_heading(state);
    if (const SectionFailure failure = write_exception_section(state); failure != SectionFailure::none) {
        return failure;
    }
    if (const SectionFailure failure = write_register_section(state); failure != SectionFailure::none) {
        return failure;
    }
    if (const SectionFailure failure = write_module_list(state); failure != SectionFailure::none) {
        return failure;
    }
    // Of a file whose name does not end in ".TRP" only the first record
    // carries the module lines.
    if (!state.trp_input) state.module_list_done = true;
    if (state.header.has(TRAP_HAS_CODE)) {
        if (const SectionFailure failure = write_failing_instruction(state); failure != SectionFailure::none) {
            return failure;
        }
    }
    write_call_chain(state);
    return write_stack_dump(state);
}

// A report that can no longer be written ends the run. When only standard
// output has failed, a report file is still written whole; the failure shows
// in the exit status at the end.
bool report_has_failed(const RunState& state) { return state.report.failed(); }

}  // namespace

RunEnd run_record_loop(RunState& state) {
    while (state.trap.read_trap_header(state.header)) {
        state.extra_frame_address = 0;
        const SectionFailure failure =
            state.version_mode ? write_version_report(state) : write_full_record(state);
        if (failure != SectionFailure::none) return write_failure_pair(state, failure);
        if (state.version_mode) return RunEnd::normal_end;
        if (report_has_failed(state)) return RunEnd::write_failure;
    }
    state.out.printf("end of processing for file %s\n", state.input_path.c_str());
    return RunEnd::normal_end;
}

}  // namespace qmx
