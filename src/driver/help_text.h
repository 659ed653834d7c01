// What --help and --version write on standard output.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

// The usage line, every option, both tables of exit statuses and the
// environment variables.
std::string help_text();

// The statuses of a batch, as both helps list them.
std::string batch_exit_status_lines();

// Lines "  name" + help at the help column, as --help writes its options.
void add_help_line(std::string& text, const std::string& spelled, std::string_view help);

// "qmxtrap X.Y.Z", then the disassembler and its version.
std::string version_text();

}  // namespace qmx
