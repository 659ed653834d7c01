// The command table: every mode of the command line is a row (the single
// run, the batch, the symbol-store commands and the crash store with its
// commands), each with its usage, options and exit statuses. main()
// dispatches from it; the man page, the bash completion and the tests of
// --help read it.
//
// Thread contract: the table is constant; run_command_line runs the mode on
// the calling thread.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "options/option_rows.h"
#include "platform/output_stream.h"
#if QMXTRAP_WITH_STORE
#include "store_cli/store_command.h"
#endif

namespace qmx {

struct Mode {
    const CommandInfo& (*info)();
    // Runs the arguments after the program name, the first naming the mode
    // (but for the single run).
    int (*run)(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
               std::time_t now);
    // What "--help" writes in this mode.
    std::string (*help)();
};

// The modes, the single run first.
std::span<const Mode> modes();

// The mode whose row the first argument names: "--batch",
// "--symbol-store-add", "--store" or "--store=STORE" ...; the single run for
// any other.
const Mode& mode_of(std::span<const std::string> arguments);

#if QMXTRAP_WITH_STORE
// The store's commands, serve among them where the build has the server.
std::span<const StoreCommand> all_store_commands();
#endif

}  // namespace qmx
