// What --help and --version write on standard output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "options/option_rows.h"

namespace qmx {

// The usage line, every option, both tables of exit statuses and the
// environment variables.
std::string help_text();

// The statuses of a batch, as both helps list them.
std::string batch_exit_status_lines();

// What "--" means, in --help and the man page.
inline constexpr std::string_view END_OF_OPTIONS_HELP =
    "end of the options: the next argument is the infile, whatever it reads";

// The single run as a row of the command table: its usage, its options and
// (in the conventional style) its exit statuses.
const CommandInfo& single_run_command();

// "qmxtrap X.Y.Z", then the disassembler and its version.
std::string version_text();

}  // namespace qmx
