// qmxtrap --store STORE serve [--listen ADDRESS:PORT] [--upload-token-file FILE]
//         [--read-token-file FILE] [--max-upload BYTES] [-p DIR] [options of a single run]
#pragma once

#include <span>
#include <string>

#include "platform/output_stream.h"

namespace qmx {

// Runs the server until SIGINT or SIGTERM; `arguments` are those after
// "serve". The statuses are the store's (0, 2, 12, 64).
int run_serve(const std::string& store, std::span<const std::string> arguments, OutputStream& standard_output,
              OutputStream& standard_error);

}  // namespace qmx
