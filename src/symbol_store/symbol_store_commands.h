// The commands that fill and list a local store of symbol files:
//   qmxtrap --symbol-store-add STORE [--release R] [--force] FILES-OR-DIRS...
//   qmxtrap --symbol-store-list STORE [--json]
// each only as the first argument.
#pragma once

#include <span>
#include <string>

#include "platform/output_stream.h"

namespace qmx {

// Exit statuses: 0 everything added (or there already), 1 a file refused or
// not written, 2 a usage error.
int run_symbol_store_add(std::span<const std::string> arguments, OutputStream& standard_output,
                         OutputStream& standard_error);

// Exit statuses: 0 listed, 1 the store cannot be read, 2 a usage error.
int run_symbol_store_list(std::span<const std::string> arguments, OutputStream& standard_output,
                          OutputStream& standard_error);

std::string symbol_store_add_help();
std::string symbol_store_list_help();

}  // namespace qmx
