// One run of the tool over its arguments: the whole program but for the
// process itself, so that tests and the fuzzer can run it in-process.
#pragma once

#include <ctime>
#include <span>
#include <string>

#include "platform/output_stream.h"
#include "signature/signature_rules.h"

namespace qmx {

// The descriptor of the process's standard error.
inline constexpr int STANDARD_ERROR_DESCRIPTOR = 2;

// Runs the tool with the arguments after the program name, writing messages
// (and the report, when no outfile is named) to `standard_output` and its
// own lines (why a file could not be opened, warnings) to `standard_error`.
// `now` is the instant whose time-zone bias turns UTC stamps into local
// time. `shipped_rules` are the crash signature's shipped lists, for a caller
// that runs many files and reads them once; null reads them when a run needs
// them. Returns the exit status. A run keeps no state outside its arguments,
// so runs may go on in several threads at once.
int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
                std::time_t now, const SignatureRules* shipped_rules = nullptr);

// The same with the process's standard error.
int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, std::time_t now);

}  // namespace qmx
