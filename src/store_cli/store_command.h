// qmxtrap --store STORE COMMAND ...: the crash store's command line.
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
#pragma once

#include <ctime>
#include <span>
#include <string>

#include "platform/output_stream.h"

namespace qmx {

// The statuses of the store's commands.
inline constexpr int STORE_DONE = 0;
inline constexpr int STORE_DAMAGED_ADDED = 1;
inline constexpr int STORE_NOT_FOUND = 2;
inline constexpr int STORE_WRITE_FAILED = 12;
inline constexpr int STORE_USAGE = 64;

// Runs the arguments after the program name; the first is "--store" (or
// "--store=STORE"). `now` is the instant of the local times and of "added".
int run_store(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
              std::time_t now);

// What "qmxtrap --store STORE --help" writes.
std::string store_help_text();

}  // namespace qmx
