// The option scan of "qmxtrap [/p path] [/v] infile [outfile]".
#pragma once

#include <optional>
#include <span>
#include <string>

namespace qmx {

inline constexpr const char* USAGE_LINE = "qmxtrap [/p path] [/v] infile [outfile]\n";

// The options of the JSON report (long options, before the infile like the
// others, in any letter case).
struct JsonOptions {
    std::optional<std::string> path;  // "--json FILE"
    bool stack_hex = true;            // "--json-stack=none" leaves the stack's bytes out
    // "--dump-utc-offset=+HH:MM" or "-HH:MM": the bias that turns the dump
    // time into UTC, in seconds east of UTC.
    std::optional<long long> dump_utc_offset;
};

struct CommandLine {
    bool version_mode = false;
    std::string symbol_path;  // the last "-p" argument; empty without one
    std::optional<std::string> input_path;
    std::optional<std::string> output_path;
    JsonOptions json;
    // An option of the JSON report without its value or with one it cannot
    // take: the message for standard error. The run then ends like one
    // without an infile.
    std::optional<std::string> option_error;
};

// Scans the arguments after the program name. Options ("-p"/"/P", "-f"/"/F",
// "-v"/"/V", any letter case, compared whole) come first; the first other
// argument is the infile, the one after it the outfile, the rest is ignored.
CommandLine scan_command_line(std::span<const std::string> arguments);

}  // namespace qmx
