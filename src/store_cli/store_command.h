// qmxtrap --store STORE COMMAND ...: the crash store's command line. Each
// command is a row of the command table (its usage, description, options and
// exit statuses; "qmxtrap --store STORE COMMAND --help" writes them), with
// the scan of its options and its run:
//
//   qmxtrap --store STORE add [-j N] [--source LABEL] [--files-from LIST]
//           [options of a single run] [--] FILES...
//   qmxtrap --store STORE top [--release R] [--since T] [--until T] [--limit N] [--json]
//   qmxtrap --store STORE new --release R [--json]
//   qmxtrap --store STORE regressed [--json]
//   qmxtrap --store STORE mark-fixed SIGNATURE_ID --release R [--undo]
//   qmxtrap --store STORE signature SIGNATURE_ID [--json]
//   qmxtrap --store STORE show TRAP_ID [--brief | --json]
//   qmxtrap --store STORE search SYMBOL [--limit N] [--json]
//   qmxtrap --store STORE resign [--sig-skip FILE] [--sig-prefix FILE]
//   qmxtrap --store STORE delete TRAP_ID... | --before T
//   qmxtrap --store STORE export FILE | import FILE
//   qmxtrap --store STORE --help
//
// Thread contract: the rows are constants; run_store runs on the thread that
// calls it (add and serve start their own threads through src/jobs).
#pragma once

#include <ctime>
#include <span>
#include <string>

#include "options/option_rows.h"
#include "platform/output_stream.h"

namespace qmx {

// The statuses of the store's commands.
inline constexpr int STORE_DONE = 0;
inline constexpr int STORE_DAMAGED_ADDED = 1;
inline constexpr int STORE_NO_FRAME_MATCHED = 1;  // search: the same status
inline constexpr int STORE_NOT_FOUND = 2;
inline constexpr int STORE_WRITE_FAILED = 12;
inline constexpr int STORE_USAGE = 64;

namespace store_cli {
struct Invocation;
}

// One store command.
struct StoreCommand {
    CommandInfo info;
    // Scans the arguments after the command (the query commands' options go
    // into call.options): a usage problem, or --help or --version.
    ScanResult (*scan)(store_cli::Invocation& call);
    int (*run)(const store_cli::Invocation& call);
};

// The commands of this library, in the order --help lists them; serve, which
// the server's library runs, is added by the command table.
std::span<const StoreCommand> store_commands();

// The store's exit statuses, every command's.
std::span<const StatusRow> store_statuses();

// The store as a row of the command table.
const CommandInfo& store_mode();

// Runs the arguments after the program name; the first is "--store" (or
// "--store=STORE"). `commands` are the store's commands; `now` is the
// instant of the local times and of "added".
int run_store(std::span<const std::string> arguments, std::span<const StoreCommand> commands,
              OutputStream& standard_output, OutputStream& standard_error, std::time_t now);
// The same with this library's commands.
int run_store(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
              std::time_t now);

// What "qmxtrap --store STORE --help" writes.
std::string store_help_text(std::span<const StoreCommand> commands);

}  // namespace qmx
