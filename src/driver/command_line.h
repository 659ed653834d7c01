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

// One long option: its name without the dashes, whether it takes a value, the
// value's name in --help, what it means there, and how it goes into the
// CommandLine (false refuses the value). A value is given as "--name=value"
// or as the next argument, whatever that reads; an optional value only after
// "=".
enum class OptionValue { none, required, optional };
struct LongOption {
    std::string_view name;
    OptionValue value;
    std::string_view value_name;
    std::string_view help;
    bool (*apply)(CommandLine& line, std::string_view value);
};
std::span<const LongOption> long_options();

// One legacy option: compared whole with both spellings in any letter case.
struct LegacyOption {
    std::string_view dash_form;
    std::string_view slash_form;
    bool takes_path;
    std::string_view help;
    void (*apply)(CommandLine& line, const std::string& path);
};
std::span<const LegacyOption> legacy_options();

// Scans the arguments after the program name. Options come first: the legacy
// ones ("-p"/"/P", "-f"/"/F", "-v"/"/V", any letter case, compared whole; the
// argument after "-p" is its path, whatever it reads) and the long ones; "--"
// ends them. A "--help" or "--version" ends the scan at once. The first other
// argument is the infile, the one after it the outfile, whatever it reads; the
// rest are kept as extra arguments.
CommandLine scan_command_line(std::span<const std::string> arguments);

// The pieces of the scan, for the batch's command line, which takes the same
// options for every file it runs.
const LegacyOption* legacy_option_named(std::string_view argument);
bool is_long_option_form(std::string_view argument);
// Takes the long option at arguments[i] into `line`, moving i past a value
// taken from the next argument. not_an_option: no option of the table (the
// line is marked input_is_unknown_option); stop: the scan is over (--help,
// --version, a usage problem).
enum class LongOptionStep { next, not_an_option, stop };
LongOptionStep take_long_option(std::span<const std::string> arguments, std::size_t& i, CommandLine& line);

// True when an outfile argument reads like an option ("-v", "--help", "/p"),
// which is still taken as the outfile's name.
bool looks_like_option(std::string_view argument);

}  // namespace qmx
