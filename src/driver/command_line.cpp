#include "driver/command_line.h"

#include <algorithm>
#include <array>
#include <optional>

#include "analysis/stack_scan.h"

namespace qmx {

// One small scanner for both kinds of option, by hand: the legacy options are
// words compared whole in any letter case, in two spellings ("-p", "/P"),
// and the first argument that is none of them ends the scan and is the infile,
// whatever it reads; the option parsers packaged for Debian (getopt_long,
// CLI11, cxxopts) would take "-pPATH", "-vf", "/p" or a misspelt "--word"
// otherwise, and move arguments after the infile. The long options are
// therefore a table below; adding one is a row there and its field in
// CommandLine.

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const std::array<LegacyOption, 3> LEGACY_OPTIONS{{
    {"-p", "/P", true, "directory of the symbol files (<module>.dbg); default: BIN under $QMX_INSTALL_DIR",
     [](CommandLine& line, const std::string& path) { line.symbol_path = path; }},
    {"-f", "/F", false, "accepted; no effect", [](CommandLine&, const std::string&) {}},
    {"-v", "/V", false, "version information of the first record only",
     [](CommandLine& line, const std::string&) { line.version_mode = true; }},
}};

// "+HH:MM" or "-HH:MM", hours 0 to 23, minutes 0 to 59: seconds east of UTC.
std::optional<long long> parse_utc_offset(std::string_view text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' || !digit(text[1]) ||
        !digit(text[2]) || !digit(text[4]) || !digit(text[5])) {
        return std::nullopt;
    }
    const int hours = (text[1] - '0') * 10 + (text[2] - '0');
    const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    const long long seconds = (hours * 60LL + minutes) * 60;
    return text[0] == '-' ? -seconds : seconds;
}

// A positive decimal number of bytes, at most 4 GiB (the whole 32-bit
// address space); none otherwise.
std::optional<std::uint64_t> parse_byte_count(std::string_view text) {
    constexpr std::uint64_t MOST = 1ull << 32;
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0 || value > MOST) return std::nullopt;
    return value;
}

// A whole number of seconds from `least` to a day.
std::optional<std::int64_t> parse_seconds(std::string_view text, std::int64_t least) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < least || value > 86400) return std::nullopt;
    return value;
}

// Seconds of a store's option.
bool set_store_seconds(std::int64_t& field, std::string_view value, std::int64_t least) {
    const std::optional<std::int64_t> seconds = parse_seconds(value, least);
    if (seconds) field = *seconds;
    return seconds.has_value();
}

bool set_store_path(std::optional<std::string>& field, std::string_view value) {
    if (value.empty()) return false;
    field = std::string(value);
    return true;
}

const LongOption LONG_OPTIONS[] = {
    {"help", OptionValue::none, "", "this text, then status 0",
     [](CommandLine& line, std::string_view) {
         line.show_help = true;
         return true;
     }},
    {"version", OptionValue::none, "", "the version of qmxtrap and of its disassembler, then status 0",
     [](CommandLine& line, std::string_view) {
         line.show_version = true;
         return true;
     }},
    {"exit-status", OptionValue::required, "conventional",
     "exit statuses for scripts (below); --exit-status=legacy is the default",
     [](CommandLine& line, std::string_view value) {
         const std::optional<ExitStatusStyle> style = exit_status_style_named(value);
         if (style) line.exit_status_style = *style;
         return style.has_value();
     }},
    {"json", OptionValue::required, "FILE", "also write the JSON report (schema/qmxtrap-report.schema.json) to FILE",
     [](CommandLine& line, std::string_view value) {
         line.json.path = std::string(value);
         return !value.empty();
     }},
    {"json-stack", OptionValue::required, "none",
     "leave the stack's bytes out of the JSON report (hex: keep them, the default)",
     [](CommandLine& line, std::string_view value) {
         if (value != "none" && value != "hex") return false;
         line.json.stack_hex = value == "hex";
         return true;
     }},
    {"dump-utc-offset", OptionValue::required, "+HH:MM",
     "the dumping machine's offset from UTC, for the JSON report's dump time in UTC",
     [](CommandLine& line, std::string_view value) {
         line.json.dump_utc_offset = parse_utc_offset(value);
         return line.json.dump_utc_offset.has_value();
     }},
    {"brief", OptionValue::none, "",
     "a summary of at most 20 lines on standard output, instead of the report and messages there",
     [](CommandLine& line, std::string_view) {
         line.triage.brief = true;
         return true;
     }},
    {"scan", OptionValue::optional, "BYTES",
     "also possible return addresses: words of the first BYTES (65536) of each stack that name a symbol",
     [](CommandLine& line, std::string_view value) {
         line.triage.scan_bytes =
             value.empty() ? std::optional<std::uint64_t>(DEFAULT_SCAN_BYTES) : parse_byte_count(value);
         return line.triage.scan_bytes.has_value();
     }},
    {"sig-skip", OptionValue::required, "FILE",
     "frames the crash signature passes over (default: share/qmxtrap/sig_skip.txt)",
     [](CommandLine& line, std::string_view value) {
         if (value.empty()) return false;
         line.triage.skip_list = std::string(value);
         return true;
     }},
    {"sig-prefix", OptionValue::required, "FILE",
     "frames the crash signature keeps and looks past (default: share/qmxtrap/sig_prefix.txt)",
     [](CommandLine& line, std::string_view value) {
         if (value.empty()) return false;
         line.triage.prefix_list = std::string(value);
         return true;
     }},
    {"known", OptionValue::required, "FILE",
     "known issues, shown with the crashes they match (default: share/qmxtrap/known_issues.txt)",
     [](CommandLine& line, std::string_view value) {
         if (value.empty()) return false;
         line.triage.known_list = std::string(value);
         return true;
     }},
    {"near-null", OptionValue::required, "BYTES",
     "the near-null bound (65536) of the severity rules, 1 to 2147483648 bytes",
     [](CommandLine& line, std::string_view value) {
         const std::optional<std::uint64_t> bytes = parse_byte_count(value);
         if (!bytes || *bytes > (1ull << 31)) return false;
         line.triage.near_null = static_cast<std::uint32_t>(*bytes);
         return true;
     }},
    {"batch", OptionValue::none, "",
     "many trap files: qmxtrap --batch -o OUTDIR [options] FILES... (the first argument; see below)",
     [](CommandLine& line, std::string_view) {
         line.usage_problem = "--batch must be the first argument: qmxtrap --batch -o OUTDIR [options] FILES...";
         return true;
     }},
    {"symbol-store", OptionValue::required, "STORE",
     "look for symbol files in STORE (a directory or http(s) URL) first; repeatable",
     [](CommandLine& line, std::string_view value) {
         if (value.empty()) return false;
         line.stores.stores.emplace_back(value);
         return true;
     }},
    {"symbol-cache", OptionValue::required, "DIR", "the cache of HTTP stores (default: ~/.cache/qmxtrap/symbols)",
     [](CommandLine& line, std::string_view value) { return set_store_path(line.stores.cache, value); }},
    {"symbol-cache-miss-ttl", OptionValue::required, "SECONDS",
     "how long a file missing from an HTTP store is not asked for again (3600)",
     [](CommandLine& line, std::string_view value) {
         return set_store_seconds(line.stores.miss_ttl_seconds, value, 0);
     }},
    {"symbol-connect-timeout", OptionValue::required, "SECONDS", "time to connect to an HTTP store (5)",
     [](CommandLine& line, std::string_view value) {
         return set_store_seconds(line.stores.connect_timeout_seconds, value, 1);
     }},
    {"symbol-timeout", OptionValue::required, "SECONDS", "time for one file from an HTTP store (60)",
     [](CommandLine& line, std::string_view value) {
         return set_store_seconds(line.stores.total_timeout_seconds, value, 1);
     }},
    {"symbol-max-size", OptionValue::required, "BYTES", "the largest file taken from an HTTP store (1 GiB)",
     [](CommandLine& line, std::string_view value) {
         const std::optional<std::uint64_t> bytes = parse_byte_count(value);
         if (bytes) line.stores.max_bytes = *bytes;
         return bytes.has_value();
     }},
    {"symbol-ca-file", OptionValue::required, "FILE", "the certificates of a private authority, for HTTPS stores",
     [](CommandLine& line, std::string_view value) { return set_store_path(line.stores.ca_file, value); }},
    {"symbol-auth-file", OptionValue::required, "FILE", "a bearer token for HTTP stores, from FILE",
     [](CommandLine& line, std::string_view value) { return set_store_path(line.stores.auth_file, value); }},
    {"symbol-store-add", OptionValue::none, "",
     "fill a store: qmxtrap --symbol-store-add STORE [--release R] [--force] FILES... (first argument)",
     [](CommandLine& line, std::string_view) {
         line.usage_problem =
             "--symbol-store-add must be the first argument: qmxtrap --symbol-store-add STORE "
             "[--release R] [--force] FILES-OR-DIRS...";
         return true;
     }},
    {"symbol-store-list", OptionValue::none, "",
     "list a store: qmxtrap --symbol-store-list STORE [--json] (first argument)",
     [](CommandLine& line, std::string_view) {
         line.usage_problem =
             "--symbol-store-list must be the first argument: qmxtrap --symbol-store-list STORE [--json]";
         return true;
     }},
#if !defined(_WIN32)
    // The crash store has no place in the Windows build.
    {"store", OptionValue::none, "",
     "the crash store: qmxtrap --store STORE COMMAND [options] (first argument; "
     "qmxtrap --store STORE --help lists the commands)",
     [](CommandLine& line, std::string_view) {
         line.usage_problem = "--store must be the first argument: qmxtrap --store STORE COMMAND [options]";
         return true;
     }},
#endif
};

const LongOption* long_option_named(std::string_view name) {
    for (const LongOption& option : LONG_OPTIONS) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

}  // namespace

std::span<const LongOption> long_options() { return LONG_OPTIONS; }

std::span<const LegacyOption> legacy_options() { return LEGACY_OPTIONS; }

const LegacyOption* legacy_option_named(std::string_view argument) {
    for (const LegacyOption& option : LEGACY_OPTIONS) {
        if (equals_ignoring_case(argument, option.dash_form) || equals_ignoring_case(argument, option.slash_form)) {
            return &option;
        }
    }
    return nullptr;
}

bool is_long_option_form(std::string_view argument) { return argument.size() > 2 && argument.starts_with("--"); }

LongOptionStep take_long_option(std::span<const std::string> arguments, std::size_t& i, CommandLine& line) {
    const std::string_view argument = arguments[i];
    const std::size_t equals = argument.find('=');
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const LongOption* option = long_option_named(name);
    if (option == nullptr) {
        line.input_is_unknown_option = true;
        return LongOptionStep::not_an_option;
    }
    const std::string spelled = "--" + std::string(name);
    if (option->name == "json" && line.json.path) {
        line.usage_problem = "option --json is given twice: a run writes one JSON report";
        return LongOptionStep::stop;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
        if (option->value == OptionValue::none) {
            line.usage_problem = "option " + spelled + " takes no value";
            return LongOptionStep::stop;
        }
        value = argument.substr(equals + 1);
    } else if (option->value == OptionValue::required) {
        if (i + 1 >= arguments.size()) {
            line.usage_problem =
                "option " + spelled + " needs a value (" + spelled + "=" + std::string(option->value_name) + ")";
            return LongOptionStep::stop;
        }
        value = arguments[++i];
    }
    // An empty value ("--scan=", "--json ''") names nothing, whatever the option.
    const bool empty_value = option->value != OptionValue::none &&
                             (equals != std::string_view::npos || option->value == OptionValue::required) &&
                             value.empty();
    if (empty_value || !option->apply(line, value)) {
        line.usage_problem = "invalid value \"" + std::string(value) + "\" for " + spelled + " (" + spelled + "=" +
                             std::string(option->value_name) + ")";
        return LongOptionStep::stop;
    }
    return line.show_help || line.show_version ? LongOptionStep::stop : LongOptionStep::next;
}


CommandLine scan_command_line(std::span<const std::string> arguments) {
    CommandLine line;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (const LegacyOption* option = legacy_option_named(argument)) {
            // The path is the next argument, whatever it reads; "-p" as the
            // last argument takes none.
            if (!option->takes_path) {
                option->apply(line, "");
            } else if (++i < arguments.size()) {
                option->apply(line, arguments[i]);
            }
            continue;
        }
        if (argument == "--") {
            ++i;
            break;
        }
        if (!is_long_option_form(argument)) break;
        const LongOptionStep step = take_long_option(arguments, i, line);
        if (step == LongOptionStep::stop) return line;
        if (step == LongOptionStep::not_an_option) break;
    }
    i = std::min(i, arguments.size());  // "-p" as the last argument
    if (i < arguments.size()) line.input_path = arguments[i++];
    if (i < arguments.size()) line.output_path = arguments[i++];
    line.extra_arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    return line;
}

bool looks_like_option(std::string_view argument) {
    if (argument.size() > 1 && argument[0] == '-') return true;
    for (const LegacyOption& option : LEGACY_OPTIONS) {
        if (equals_ignoring_case(argument, option.slash_form)) return true;
    }
    return false;
}

}  // namespace qmx
