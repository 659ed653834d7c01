// qmxtrap --store STORE serve [--listen ADDRESS:PORT] [--upload-token-file FILE]
//         [--read-token-file FILE] [--max-upload BYTES] [--query-timeout MS]
//         [--max-response-bytes BYTES] [-p DIR] [options of a single run]
#pragma once

#include <span>
#include <string>

#include "platform/output_stream.h"
#include "store_cli/store_command.h"

namespace qmx {

// Runs the server until SIGINT or SIGTERM; `arguments` are those after
// "serve". The statuses are the store's (0, 2, 12, 64). Runs on the calling
// thread, which takes the signals; the server's threads start through
// src/jobs.
int run_serve(const std::string& store, std::span<const std::string> arguments, OutputStream& standard_output,
              OutputStream& standard_error);

// serve as a store command: its row of the command table, its scan and its run.
const StoreCommand& serve_command();

}  // namespace qmx
