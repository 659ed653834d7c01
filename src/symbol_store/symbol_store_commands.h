// The commands that fill and list a local store of symbol files:
//   qmxtrap --symbol-store-add STORE [--release R] [--force] FILES-OR-DIRS...
//   qmxtrap --symbol-store-list STORE [--json]
// each only as the first argument.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "options/option_rows.h"

#include "platform/output_stream.h"

namespace qmx {

// Exit statuses (the rows of the commands): 0 everything added (or there
// already), 1 a file refused or not written, 64 a usage error. "--help" and
// "--version" are answered with `version` for the latter.
int run_symbol_store_add(std::span<const std::string> arguments, OutputStream& standard_output,
                         OutputStream& standard_error, std::string_view version);

// Exit statuses: 0 listed, 1 the store cannot be read, 64 a usage error.
int run_symbol_store_list(std::span<const std::string> arguments, OutputStream& standard_output,
                          OutputStream& standard_error, std::string_view version);

// The two commands as rows of the command table.
const CommandInfo& symbol_store_add_command();
const CommandInfo& symbol_store_list_command();

}  // namespace qmx
