// The option scan of "qmxtrap [/p path] [/v] infile [outfile]" and of the long
// options ("--name", "--name=value", "--name value") that may stand among the
// legacy ones before the infile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/exit_status.h"
#include "options/option_rows.h"
#include "symbol_store/symbol_store_options.h"

namespace qmx {

inline constexpr const char* USAGE_LINE = "qmxtrap [/p path] [/v] infile [outfile]\n";

// The options of the JSON report.
struct JsonOptions {
    std::optional<std::string> path;  // "--json FILE"
    bool stack_hex = true;            // "--json-stack=none" leaves the stack's bytes out
    // "--dump-utc-offset=+HH:MM" or "-HH:MM": the bias that turns the dump
    // time into UTC, in seconds east of UTC.
    std::optional<long long> dump_utc_offset;
};

// The options of triage: the brief summary, the stack scan and the crash
// signature's lists.
struct TriageOptions {
    bool brief = false;                       // "--brief"
    std::optional<std::uint64_t> scan_bytes;  // "--scan" or "--scan=BYTES"
    std::optional<std::string> skip_list;     // "--sig-skip FILE"
    std::optional<std::string> prefix_list;   // "--sig-prefix FILE"
    std::optional<std::string> known_list;    // "--known FILE"
    std::optional<std::uint32_t> near_null;   // "--near-null=BYTES"
};

struct CommandLine {
    bool version_mode = false;
    std::string symbol_path;  // the last "-p" argument; empty without one
    std::optional<std::string> input_path;
    std::optional<std::string> output_path;

    // Long options.
    bool show_help = false;
    bool show_version = false;
    ExitStatusStyle exit_status_style = ExitStatusStyle::legacy;
    JsonOptions json;
    TriageOptions triage;
    SymbolStoreOptions stores;  // "--symbol-store STORE" and its companions
    // "--redact": the outfile is the trap file with its stack words zeroed
    // but those the analysis reads (analysis/trap_redaction.h), not a report.
    bool redact = false;

    // The arguments after the outfile, which are ignored.
    std::vector<std::string> extra_arguments;
    // The infile is an argument that began with "--" and names no known
    // option, with no "--" before it: the driver takes it as the infile only
    // when such a file exists.
    bool input_is_unknown_option = false;
    // A known long option written wrongly (a missing or refused value, a value
    // given to an option that takes none): the usage error's text.
    std::optional<std::string> usage_problem;
};

// The options of a single run, legacy ones first, each a row that --help,
// the man page and the completion read. A long option's value is given as
// "--name=value" or as the next argument, whatever that reads; an optional
// value only after "=".
std::span<const OptionRow<CommandLine>> single_run_options();

// The options of a single run that a batch (and the store's add and serve)
// take for every file: not -v, --help, --version, --json or the options that
// start another mode.
bool taken_for_every_file(const OptionInfo& option);

// Scans the arguments after the program name. Options come first: the legacy
// ones ("-p"/"/P", "-f"/"/F", "-v"/"/V", any letter case, compared whole; the
// argument after "-p" is its path, whatever it reads) and the long ones; "--"
// ends them. A "--help" or "--version" ends the scan at once. The first other
// argument is the infile, the one after it the outfile, whatever it reads; the
// rest are kept as extra arguments.
CommandLine scan_command_line(std::span<const std::string> arguments);

// True when an outfile argument reads like an option ("-v", "--help", "/p"),
// which is still taken as the outfile's name.
bool looks_like_option(std::string_view argument);

}  // namespace qmx
