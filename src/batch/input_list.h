// The trap files of a batch: those on the command line, then those of each
// --files-from list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/output_file_calls.h"

namespace qmx {

// Appends the paths of a list file, one a line, to `paths`: a line ends at
// "\n" (a "\r" before it is dropped, for lists written on Windows); empty
// lines are passed over. "-" reads standard input. False, with the reason in
// `error`, when the list cannot be read or a line holds a NUL byte (no path
// can); `identity` is the list's file, which no output may replace.
bool read_input_list(const std::string& list, std::vector<std::string>& paths, std::optional<FileIdentity>& identity,
                     std::string& error);

}  // namespace qmx
