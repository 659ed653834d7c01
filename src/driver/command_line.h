// The option scan of "qmxtrap [/p path] [/v] infile [outfile]".
#pragma once

#include <optional>
#include <span>
#include <string>

namespace qmx {

inline constexpr const char* USAGE_LINE = "qmxtrap [/p path] [/v] infile [outfile]\n";

struct CommandLine {
    bool version_mode = false;
    std::string symbol_path;  // the last "-p" argument; empty without one
    std::optional<std::string> input_path;
    std::optional<std::string> output_path;
};

// Scans the arguments after the program name. Options ("-p"/"/P", "-f"/"/F",
// "-v"/"/V", any letter case, compared whole) come first; the first other
// argument is the infile, the one after it the outfile, the rest is ignored.
CommandLine scan_command_line(std::span<const std::string> arguments);

}  // namespace qmx
