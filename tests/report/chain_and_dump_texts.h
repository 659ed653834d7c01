// Shared pieces of the report tests: the executable's symbol file, a run of
// the tool on a trap file or its analysis in-process, and the report text
// that stands before and after the call chain and the stack dump.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysed_trap.h"
#include "handler_world.h"
#include "report_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing {

// Symbols of the executable, whose base is 0x400000: those of the handler's
// executable with helper <lib> at 0x401800, after main <app>.
inline Bytes executable_symbols() { return handler_executable_symbols({{0x1800, "helper", "lib"}}); }

// The text report of every record of `trap`, analysed in-process as "in.trp"
// with the executable's symbol file.
inline std::vector<RecordText> texts_of(const Bytes& trap) {
    return AnalysedTrap(trap, {{"QMXSRV.dbg", executable_symbols()}}).texts();
}

// Runs the tool in `scratch` on `trap` as "in.trp", with the executable's
// symbol file beside it and the scratch directory as symbol directory.
inline ToolRun run_on_trap_file(const ScratchDirectory& scratch, const Bytes& trap,
                                const std::vector<std::string>& more_arguments = {}) {
    scratch.write("in.trp", trap);
    scratch.write("QMXSRV.dbg", executable_symbols());
    std::vector<std::string> arguments = {"-p", ".", "in.trp"};
    arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
    ToolOptions options;
    options.working_directory = scratch.path();
    return run_tool(arguments, options);
}

// The report of a record built from the default header with no exception
// record and no modules, up to and with the closing line of the module list.
// `context_esp` is the Esp of a default context record, when it has one. Of
// "in.trp" only the first record names the executable.
inline std::string record_lead(std::optional<std::uint32_t> context_esp = std::nullopt, bool first_record = true) {
    std::string text = DEFAULT_HEADING + NO_EXCEPTION;
    if (context_esp) {
        ContextFields context;
        context.esp = *context_esp;
        text += register_dump(context);
    } else {
        text += NO_CONTEXT;
    }
    if (first_record) text += EXECUTABLE_LINES;
    return text + PLUS_LINE;
}

// The listing of a code dump that holds one nop, the failing instruction.
inline std::string nop_listing(std::uint32_t address) {
    char line[96];
    std::snprintf(line, sizeof line, "0x%8.8x %-12s %-51s <<<<\n", address, "nop", "");
    return "++++++++++++++++++++++++++++++++++++++++++++\n\n" + std::string(line) +
           "\n++++++++++++++++++++++++++++++++++++++++++++\n";
}

inline const std::string END_OF_PROCESSING = "end of processing for file in.trp\n";
// The line on standard output of a record whose stack dump is cut short, or
// holds no word, which ends the run as well; the report has it after ">>> ".
inline const std::string STACK_DUMP_FAILURE_LINE = "Invalid input file detected when reading stack dump section\n";
// Both, as a run without an outfile writes them.
inline const std::string STACK_DUMP_FAILURE = STACK_DUMP_FAILURE_LINE + ">>> " + STACK_DUMP_FAILURE_LINE;

}  // namespace qmx::testing
