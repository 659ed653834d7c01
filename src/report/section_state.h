// The state that the report sections share when they are run one at a time,
// each reading its own elements from the trap file and writing its text at
// once (the record heading, exception and register sections, the failing
// instruction and the call chain: see their headers). A whole run goes
// through the analysis (src/analysis/trap_analysis.h) and its views instead.
#pragma once

#include <cstdint>

#include "platform/output_stream.h"
#include "symbols/module_table.h"
#include "trapfile/layouts.h"
#include "trapfile/trap_reader.h"

namespace qmx {

// What a section hands back: none, or the element of the record that was
// cut short.
enum class SectionFailure { none, exception_record, context_record, code_dump, stack_dump };

struct RunState {
    RunState(TrapReader& trap_file, OutputStream& standard_output, OutputStream& report_sink)
        : trap(trap_file), out(standard_output), report(report_sink) {}

    TrapReader& trap;
    OutputStream& out;     // standard output
    OutputStream& report;  // the report sink: the outfile, or `out` itself

    TrapHeader header;           // the current record's header
    EXCEPTION_RECORD exception;  // the last exception record read
    CONTEXT context;             // the last context record read
    std::uint32_t failing_address = 0;
    std::uint32_t extra_frame_address = 0;  // cleared for every record

    ModuleTable modules;  // the 55 slots, loaded lazily
};

}  // namespace qmx
