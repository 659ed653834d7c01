// What --help and --version write on standard output.
#pragma once

#include <string>

namespace qmx {

// The usage line, every option, both tables of exit statuses and the
// environment variables.
std::string help_text();

// "qmxtrap X.Y.Z", then the disassembler and its version.
std::string version_text();

}  // namespace qmx
