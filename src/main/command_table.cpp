/*
 * Each mode is a row of three function pointers in one constant array, and mode_of picks the row
 * from the first argument alone. The small functions ahead of the array fit the commands to the
 * row's common signature and pass on the whole argument list, the mode's name included. Build
 * switches decide which rows and store commands exist, so the name of a mode left out of the build
 * falls through to the single run.
 */
#include "main/command_table.h"

#include "batch/batch_command_line.h"
#include "batch/batch_run.h"
#include "driver/help_text.h"
#include "driver/run.h"
#include "symbol_store/symbol_store_commands.h"
#if QMXTRAP_WITH_SERVER
#include "server/serve_command.h"
#endif

namespace qmx {

namespace {

int run_single(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
               std::time_t now) {
    return run_qmxtrap(arguments, standard_output, standard_error, now);
}

int run_batch_mode(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
                   std::time_t now) {
    return run_batch(arguments, standard_output, standard_error, now);
}

// A symbol-store command's status, or 1 when standard output was not written whole.
int flushed(OutputStream& standard_output, int status) { return standard_output.flush() ? status : 1; }

int run_symbol_store_add_mode(std::span<const std::string> arguments, OutputStream& standard_output,
                              OutputStream& standard_error, std::time_t) {
    // The command runs first, as an argument of flushed, so its output is in the stream before the
    // flush settles the status: a command that returns 0 still gives 1 when the flush fails.
    return flushed(standard_output, run_symbol_store_add(arguments, standard_output, standard_error, version_text()));
}

int run_symbol_store_list_mode(std::span<const std::string> arguments, OutputStream& standard_output,
                               OutputStream& standard_error, std::time_t) {
    return flushed(standard_output, run_symbol_store_list(arguments, standard_output, standard_error, version_text()));
}

std::string symbol_store_add_help() { return command_help_text(symbol_store_add_command()); }
std::string symbol_store_list_help() { return command_help_text(symbol_store_list_command()); }

#if QMXTRAP_WITH_STORE
int run_store_mode(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
                   std::time_t now) {
    return run_store(arguments, all_store_commands(), standard_output, standard_error, now);
}

std::string store_help() { return store_help_text(all_store_commands()); }
#endif

// The single run must stay in front, because mode_of returns MODES[0] when no name matches.
const Mode MODES[] = {
    {single_run_command, run_single, help_text},
    {batch_command, run_batch_mode, batch_help_text},
    {symbol_store_add_command, run_symbol_store_add_mode, symbol_store_add_help},
    {symbol_store_list_command, run_symbol_store_list_mode, symbol_store_list_help},
#if QMXTRAP_WITH_STORE
    {store_mode, run_store_mode, store_help},
#endif
};

}  // namespace

std::span<const Mode> modes() { return MODES; }

// A mode's name after the first argument has no effect here. "--store=x" gives the store's row,
// while "--storex" matches nothing and gives the single run.
const Mode& mode_of(std::span<const std::string> arguments) {
    if (!arguments.empty()) {
        const std::string& first = arguments.front();
        for (const Mode& mode : MODES) {
            const std::string_view name = mode.info().name;
            // Without this skip an empty first argument would match a row that has no name.
            if (name.empty()) continue;
            // "--store=STORE" names the store and its mode at once.
            if (first == name || (name == "--store" && first.starts_with("--store="))) return mode;
        }
    }
    return MODES[0];
}

#if QMXTRAP_WITH_STORE
std::span<const StoreCommand> all_store_commands() {
    // Built once, on the first call, and kept until the program ends, so the returned span stays
    // valid.
    static const std::vector<StoreCommand> commands = [] {
        std::vector<StoreCommand> all(store_commands().begin(), store_commands().end());
#if QMXTRAP_WITH_SERVER
        all.push_back(serve_command());
#endif
        return all;
    }();
    return commands;
}
#endif

}  // namespace qmx
