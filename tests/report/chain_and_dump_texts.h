// Shared pieces of the call chain and stack dump tests: the executable's
// symbol file, a run of the tool on a trap file, and the report text that
// stands before and after the two sections.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "report_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing {

// Symbols of the executable, whose base is 0x400000:
//   0x401000 main <app>, 0x401800 helper <lib>,
//   0x402000 rtkxhndl <rtk>, 0x402100 rtkxhndl_tail <rtk>, 0x402200 report <io>.
inline Bytes executable_symbols() {
    return build_symbol_file(0, {{0x1000, "main", "app"},
                                 {0x1800, "helper", "lib"},
                                 {0x2000, "rtkxhndl", "rtk"},
                                 {0x2100, "rtkxhndl_tail", "rtk"},
                                 {0x2200, "report", "io"}});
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
inline std::string record_lead(std::optional<std::uint32_t> context_esp = std::nullopt,
                               bool first_record = true) {
    std::string text =
        "\n\nDate - 2026:12:22    Time - 15:4:5:6\n"
        "The following information is for pid <1234> tid <42>\n"
        "\n\n------------------Exception Record section not present-----------------\n";
    if (context_esp) {
        char esp[9];
        std::snprintf(esp, sizeof esp, "%8.8X", *context_esp);
        text +=
            "\nRegister dump: \n"
            "--------------- \n\n"
            "GS  : 0000     FS  : 003B     ES  : 0023     DS  : 0023     \n"
            "EDI : 00000011 ESI : 00000022 EAX : 00000066 EBX : 00000033\n"
            "ECX : 00000055 EDX : 00000044\n"
            "EBP : 0012FF80 EIP : 10001234 EFLG: 00000246 ESP : " +
            std::string(esp) +
            "\n"
            "CS  : 001B     SS  : 0023\n";
    } else {
        text += "\n\n------------------Context Record section not present-----------------\n";
    }
    if (first_record) text += "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\n\n\nDLL Addresses:\n--------------\n\n";
    text += "\n++++++++++++++++++++++++++++++++++++++++++++\n";
    return text;
}

inline const std::string END_OF_PROCESSING = "end of processing for file in.trp\n";
inline const std::string STACK_DUMP_FAILURE =
    "Invalid input file detected when reading stack dump section\n"
    ">>> Invalid input file detected when reading stack dump section\n";

}  // namespace qmx::testing
