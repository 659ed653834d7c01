// One run of the tool over its arguments: the whole program but for the
// process itself, so that tests and the fuzzer can run it in-process.
#pragma once

#include <ctime>
#include <span>
#include <string>

#include "platform/output_stream.h"

namespace qmx {

// Runs the tool with the arguments after the program name, writing messages
// (and the report, when no outfile is named) to `standard_output`. `now` is
// the instant whose time-zone bias turns UTC stamps into local time. Returns
// the exit status.
int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, std::time_t now);

}  // namespace qmx
