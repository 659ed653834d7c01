/*
 * Turns the arguments of a single run into one CommandLine. A table pairs each option's spelling,
 * value rule and help text with a handler that checks the value, stores it in the CommandLine and
 * returns false to refuse it. The scan hands table and result object to the shared scanner, so the
 * handlers fill the long options' fields while it runs; the infile, the outfile and the rest are
 * assigned afterwards from its operands. The small parsers before the table reject a value out of
 * range and never clamp it. The same table is handed out for the help text and used to tell
 * whether an outfile's name reads like an option.
 */
#include "driver/command_line.h"

#include <optional>

#include "analysis/stack_scan.h"

namespace qmx {

// The single run's options are rows of the one scanner (options/option_rows.h):
// the legacy options are words compared whole in any letter case, in two
// spellings ("-p", "/P"), and the first argument that is none of them ends
// the scan and is the infile, whatever it reads; the option parsers packaged
// for Debian (getopt_long, CLI11, cxxopts) would take "-pPATH", "-vf", "/p"
// or a misspelt "--word" otherwise, and move arguments after the infile.
// Adding an option is a row below and its field in CommandLine.

namespace {

// "+HH:MM" or "-HH:MM", hours 0 to 23, minutes 0 to 59: seconds east of UTC.
std::optional<long long> parse_utc_offset(std::string_view text) {
    // Compares with the characters directly: std::isdigit would be undefined for a negative char,
    // which a byte above 0x7f can be.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The size test stands first, and || stops there, so the indexes 0 to 5 after it are within
    // the text. Both fields need two digits: "+5:30" has five characters and is refused, "+05:30"
    // passes.
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' || !digit(text[1]) ||
        !digit(text[2]) || !digit(text[4]) || !digit(text[5])) {
        return std::nullopt;
    }
    // Two digits can give up to 99, so the form alone does not bound the value and the range test
    // below is still needed.
    const int hours = (text[1] - '0') * 10 + (text[2] - '0');
    const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" gives (5 * 60 + 30) * 60 = 19800
    // and returns -19800.
    const long long seconds = (hours * 60LL + minutes) * 60;
    return text[0] == '-' ? -seconds : seconds;
}

// A positive decimal number of bytes, at most 4 GiB (the whole 32-bit
// address space); none otherwise.
std::optional<std::uint64_t> parse_byte_count(std::string_view text) {
    // 2^32 = 4294967296, a number of ten digits; the length limit below follows from it.
    constexpr std::uint64_t MOST = 1ull << 32;
    // Ten digits are enough for the largest value and keep the sum below 10^10, so the 64-bit
    // multiplication cannot overflow and one range test at the end suffices. Leading zeros count
    // too: a 1 written with ten zeros before it is refused.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        // One character that is no digit refuses the whole text, so a sign, a space, "0x100" or
        // "64K" gives no value and not the digits read so far.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The bound itself is allowed: 4294967296 passes, 4294967297 does not. Callers that store the
    // result in 32 bits must set a lower bound of their own.
    if (value == 0 || value > MOST) return std::nullopt;
    return value;
}

// A whole number of seconds from `least` to a day.
std::optional<std::int64_t> parse_seconds(std::string_view text, std::int64_t least) {
    // Six digits hold at most 999999, so overflow is impossible; 86400 has five, which leaves room
    // for one leading zero.
    if (text.empty() || text.size() > 6) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // `least` lets the caller decide whether 0 is a valid time. Both ends are included, so 86400
    // passes.
    if (value < least || value > 86400) return std::nullopt;
    return value;
}

// Seconds of a store's option.
bool set_store_seconds(std::int64_t& field, std::string_view value, std::int64_t least) {
    // A refused value leaves the field as it was, with its default or the value of an earlier
    // option.
    const std::optional<std::int64_t> seconds = parse_seconds(value, least);
    if (seconds) field = *seconds;
    return seconds.has_value();
}

// Stores a path or refuses an empty one, so a field set here never holds an empty string and a
// caller need only ask whether it is set.
bool set_store_path(std::optional<std::string>& field, std::string_view value) {
    if (value.empty()) return false;
    field = std::string(value);
    return true;
}

// The result is false in every case, so that a handler can record its own message and refuse the
// value in one return statement.
bool refuse_with(CommandLine& line, std::string problem) {
    line.usage_problem = std::move(problem);
    return false;
}

using Row = OptionRow<CommandLine>;

// The order of the rows is the order in which the help lists them. When an option is repeated, the
// later value replaces the earlier one, except that --json refuses a second use and --symbol-store
// collects its values. The rows for other modes, such as --batch, accept nothing: they are here to
// be listed and to answer with the right usage when they stand in the wrong place. A handler must
// return false for a value it does not take.
const Row SINGLE_RUN_OPTIONS[] = {
    {{"-p", "/P", OptionValue::required, "path",
      "directory of the symbol files (<module>.dbg); default: BIN under $QMX_INSTALL_DIR", OPTION_ANY_CASE},
     [](CommandLine& line, std::string_view path) {
         // An empty path is accepted and leaves the field as it would be without the option.
         line.symbol_path = std::string(path);
         return true;
     }},
    {{"-f", "/F", OptionValue::none, "", "accepted; no effect", OPTION_ANY_CASE},
     [](CommandLine&, std::string_view) { return true; }},
    {{"-v", "/V", OptionValue::none, "", "version information of the first record only", OPTION_ANY_CASE},
     [](CommandLine& line, std::string_view) {
         line.version_mode = true;
         return true;
     }},
    {{"--help", "", OptionValue::none, "", "this text, then status 0", OPTION_LONG},
     [](CommandLine& line, std::string_view) {
         line.show_help = true;
         return true;
     }},
    {{"--version", "", OptionValue::none, "", "the version of qmxtrap and of its disassembler, then status 0",
      OPTION_LONG},
     [](CommandLine& line, std::string_view) {
         line.show_version = true;
         return true;
     }},
    {{"--exit-status", "", OptionValue::required, "conventional",
      "exit statuses for scripts (below); --exit-status=legacy is the default", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         const std::optional<ExitStatusStyle> style = exit_status_style_named(value);
         if (style) line.exit_status_style = *style;
         return style.has_value();
     }},
    {{"--json", "", OptionValue::required, "FILE",
      "also write the JSON report (schema/qmxtrap-report.schema.json) to FILE; -: to standard output, the "
      "messages then going to standard error (an outfile is needed)",
      OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         // The path already set is the sign of an earlier --json, so a second one is refused even
         // when it names the same file.
         if (line.json.path) return refuse_with(line, "option --json is given twice: a run writes one JSON report");
         line.json.path = std::string(value);
         return !value.empty();
     }},
    {{"--json-stack", "", OptionValue::required, "none",
      "leave the stack's bytes out of the JSON report (hex: keep them, the default)", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         if (value != "none" && value != "hex") return false;
         // Only the two words are left after the test above, so "hex" gives true and "none" false.
         line.json.stack_hex = value == "hex";
         return true;
     }},
    {{"--dump-utc-offset", "", OptionValue::required, "+HH:MM",
      "the dumping machine's offset from UTC, for the JSON report's dump time in UTC", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         // The parser's result is stored even when it is empty, and whether the field is then set
         // serves as the verdict on the value.
         line.json.dump_utc_offset = parse_utc_offset(value);
         return line.json.dump_utc_offset.has_value();
     }},
    {{"--brief", "", OptionValue::none, "",
      "a summary of at most 20 lines on standard output, instead of the report and messages there", OPTION_LONG},
     [](CommandLine& line, std::string_view) {
         line.triage.brief = true;
         return true;
     }},
    {{"--scan", "", OptionValue::optional, "BYTES",
      "also possible return addresses: words of the first BYTES (65536) of each stack that name a symbol", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         // No value means the default size, while "--scan=4096" is parsed. The field stays unset
         // without the option, which keeps "no scan" apart from a scan of the default size. A size
         // that does not parse leaves it unset and refuses the option.
         line.triage.scan_bytes =
             value.empty() ? std::optional<std::uint64_t>(DEFAULT_SCAN_BYTES) : parse_byte_count(value);
         return line.triage.scan_bytes.has_value();
     }},
    {{"--sig-skip", "", OptionValue::required, "FILE",
      "frames the crash signature passes over (default: share/qmxtrap/sig_skip.txt)", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         if (value.empty()) return false;
         line.triage.skip_list = std::string(value);
         return true;
     }},
    {{"--sig-prefix", "", OptionValue::required, "FILE",
      "frames the crash signature keeps and looks past (default: share/qmxtrap/sig_prefix.txt)", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         if (value.empty()) return false;
         line.triage.prefix_list = std::string(value);
         return true;
     }},
    {{"--known", "", OptionValue::required, "FILE",
      "known issues, shown with the crashes they match (default: share/qmxtrap/known_issues.txt)", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         if (value.empty()) return false;
         line.triage.known_list = std::string(value);
         return true;
     }},
    {{"--near-null", "", OptionValue::required, "BYTES",
      "the near-null bound (65536) of the severity rules, 1 to 2147483648 bytes", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         const std::optional<std::uint64_t> bytes = parse_byte_count(value);
         // parse_byte_count alone would let 4294967296 through, which the cast to 32 bits would
         // turn into 0. The bound of 2^31 = 2147483648 fits, so the cast loses nothing.
         if (!bytes || *bytes > (1ull << 31)) return false;
         line.triage.near_null = static_cast<std::uint32_t>(*bytes);
         return true;
     }},
    {{"--redact", "", OptionValue::none, "",
      "write the outfile as the trap file with every stack word zeroed but those the analysis reads and code "
      "addresses, instead of the report; say how many were zeroed",
      OPTION_LONG},
     [](CommandLine& line, std::string_view) {
         line.redact = true;
         return true;
     }},
    {{"--batch", "", OptionValue::none, "",
      "many trap files: qmxtrap --batch -o OUTDIR [options] FILES... (the first argument; see below)", OPTION_LONG},
     [](CommandLine& line, std::string_view) {
         line.usage_problem = "--batch must be the first argument: qmxtrap --batch -o OUTDIR [options] FILES...";
         return false;
     }},
    {{"--symbol-store", "", OptionValue::required, "STORE",
      "look for symbol files in STORE (a directory or http(s) URL) first; repeatable", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         if (value.empty()) return false;
         // Appends, so the stores keep the order in which they were given.
         line.stores.stores.emplace_back(value);
         return true;
     }},
    {{"--symbol-cache", "", OptionValue::required, "DIR",
      "the cache of HTTP stores (default: ~/.cache/qmxtrap/symbols)", OPTION_LONG},
     [](CommandLine& line, std::string_view value) { return set_store_path(line.stores.cache, value); }},
    {{"--symbol-cache-miss-ttl", "", OptionValue::required, "SECONDS",
      "how long a file missing from an HTTP store is not asked for again (3600)", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         // A least value of 0 is allowed for both times to live; the two timeouts below start at
         // 1.
         return set_store_seconds(line.stores.miss_ttl_seconds, value, 0);
     }},
    {{"--symbol-cache-fail-ttl", "", OptionValue::required, "SECONDS",
      "how long a failed fetch from an HTTP store (a timeout, 5xx) is not tried again (60)", OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         return set_store_seconds(line.stores.fail_ttl_seconds, value, 0);
     }},
    {{"--symbol-connect-timeout", "", OptionValue::required, "SECONDS", "time to connect to an HTTP store (5)",
      OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         return set_store_seconds(line.stores.connect_timeout_seconds, value, 1);
     }},
    {{"--symbol-timeout", "", OptionValue::required, "SECONDS", "time for one file from an HTTP store (60)",
      OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         return set_store_seconds(line.stores.total_timeout_seconds, value, 1);
     }},
    {{"--symbol-max-size", "", OptionValue::required, "BYTES", "the largest file taken from an HTTP store (64 MiB)",
      OPTION_LONG},
     [](CommandLine& line, std::string_view value) {
         const std::optional<std::uint64_t> bytes = parse_byte_count(value);
         // Assigned only after a successful parse, so a refused size keeps the limit already in
         // the field.
         if (bytes) line.stores.max_bytes = *bytes;
         return bytes.has_value();
     }},
    {{"--symbol-ca-file", "", OptionValue::required, "FILE",
      "the certificates of a private authority, for HTTPS stores", OPTION_LONG},
     [](CommandLine& line, std::string_view value) { return set_store_path(line.stores.ca_file, value); }},
    {{"--symbol-auth-file", "", OptionValue::required, "FILE", "a bearer token for HTTP stores, from FILE",
      OPTION_LONG},
     [](CommandLine& line, std::string_view value) { return set_store_path(line.stores.auth_file, value); }},
    {{"--symbol-store-add", "", OptionValue::none, "",
      "fill a store: qmxtrap --symbol-store-add STORE [--release R] [--force] FILES... (first argument)", OPTION_LONG},
     [](CommandLine& line, std::string_view) {
         line.usage_problem =
             "--symbol-store-add must be the first argument: qmxtrap --symbol-store-add STORE "
             "[--release R] [--force] FILES-OR-DIRS...";
         return false;
     }},
    {{"--symbol-store-list", "", OptionValue::none, "",
      "list a store: qmxtrap --symbol-store-list STORE [--json] (first argument)", OPTION_LONG},
     [](CommandLine& line, std::string_view) {
         line.usage_problem =
             "--symbol-store-list must be the first argument: qmxtrap --symbol-store-list STORE [--json]";
         return false;
     }},
#if !defined(_WIN32)
    // The crash store has no place in the Windows build.
    {{"--store", "", OptionValue::none, "",
      "the crash store: qmxtrap --store STORE COMMAND [options] (first argument; "
      "qmxtrap --store STORE --help lists the commands)",
      OPTION_LONG},
     [](CommandLine& line, std::string_view) {
         line.usage_problem = "--store must be the first argument: qmxtrap --store STORE COMMAND [options]";
         return false;
     }},
#endif
};

}  // namespace

// The span refers to the constant table itself, which lasts as long as the program, so callers may
// keep it.
std::span<const OptionRow<CommandLine>> single_run_options() { return SINGLE_RUN_OPTIONS; }

// Works by exclusion: a new row counts as taken for every file until its name is added to the list
// here, so an option that starts another mode or ends the run must be added. The names are
// compared with the row's first spelling, exactly and with case, which is why "/V" need not be
// listed.
bool taken_for_every_file(const OptionInfo& option) {
    for (const std::string_view name :
         {"-v", "--help", "--version", "--json", "--batch", "--symbol-store-add", "--symbol-store-list", "--store"}) {
        if (option.name == name) return false;
    }
    return true;
}

// Runs the shared scanner over the table and sorts what it leaves into infile, outfile and extra
// arguments.
CommandLine scan_command_line(std::span<const std::string> arguments) {
    CommandLine line;
    const ScanRules rules{.operands = OperandPlace::ends_options,
                          .unknown_option = nullptr,
                          .refused = nullptr,
                          .empty_value_invalid = true,
                          .missing_legacy_value_allowed = true};
    // The scan starts at index 0 because the program's name is not among the arguments.
    ScanResult scanned = scan_options(arguments, 0, rules, OptionGroup<CommandLine>{SINGLE_RUN_OPTIONS, line});
    line.usage_problem = scanned.problem;
    line.show_help = scanned.help;
    line.show_version = scanned.version;
    // On this way out no path is set, even if the arguments held one, so a caller must look at the
    // help, version and usage fields before it takes a missing infile for an error.
    if (scanned.help || scanned.version || scanned.problem) return line;
    line.input_is_unknown_option = scanned.unknown_option_operand;
    std::vector<std::string>& operands = scanned.operands;
    if (!operands.empty()) line.input_path = operands[0];
    if (operands.size() > 1) line.output_path = operands[1];
    // With the operands "a.trp", "out.txt", "x" and "y", the first two become the paths and the
    // extra arguments are "x" and "y".
    if (operands.size() > 2) line.extra_arguments.assign(operands.begin() + 2, operands.end());
    return line;
}

// A lone "-" does not count, but a longer argument starting with "-" does, known or not. That
// covers the first spellings of the table, so only the aliases with a slash are left to compare.
bool looks_like_option(std::string_view argument) {
    if (argument.size() > 1 && argument[0] == '-') return true;
    for (const Row& row : SINGLE_RUN_OPTIONS) {
        // The flag test matters: the long options have an empty alias, which an empty argument
        // would otherwise match. The comparison is of the whole argument, so "/V" matches but
        // "/var" does not.
        if ((row.option.form & OPTION_ANY_CASE) && equals_ignoring_case(argument, row.option.alias)) return true;
    }
    return false;
}

}  // namespace qmx
