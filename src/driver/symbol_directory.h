// The directory prefix under which symbol files are opened.
#pragma once

#include <string>

namespace qmx {

// From the "-p" path: one backslash appended unless it ends in one. Without a
// path: the installation directory with "\BIN\" appended. Held whole, however
// long.
std::string set_up_symbol_directory(const std::string& symbol_path);

}  // namespace qmx
