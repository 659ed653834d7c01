#include "driver/command_line.h"

#include <optional>
#include <string_view>

namespace qmx {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_option(std::string_view argument, std::string_view dash_form, std::string_view slash_form) {
    return equals_ignoring_case(argument, dash_form) || equals_ignoring_case(argument, slash_form);
}

// --- the options of the JSON report ---------------------------------------

bool starts_ignoring_case(std::string_view argument, std::string_view prefix) {
    return argument.size() >= prefix.size() && equals_ignoring_case(argument.substr(0, prefix.size()), prefix);
}

// "+HH:MM" or "-HH:MM", hours 0 to 23 (up to 14 in practice), minutes 0 to
// 59; seconds east of UTC.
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

// Takes the JSON report's option at arguments[i] (and its value), moving i
// to its last argument; false when the argument is none of them.
bool scan_json_option(std::span<const std::string> arguments, std::size_t& i, CommandLine& line) {
    const std::string_view argument = arguments[i];
    if (equals_ignoring_case(argument, "--json")) {
        if (++i < arguments.size()) {
            line.json.path = arguments[i];
        } else {
            line.option_error = "--json needs a file name";
        }
        return true;
    }
    constexpr std::string_view STACK = "--json-stack=";
    if (starts_ignoring_case(argument, STACK)) {
        const std::string_view value = argument.substr(STACK.size());
        if (equals_ignoring_case(value, "none")) {
            line.json.stack_hex = false;
        } else if (equals_ignoring_case(value, "hex")) {
            line.json.stack_hex = true;
        } else {
            line.option_error = "--json-stack takes none or hex";
        }
        return true;
    }
    constexpr std::string_view OFFSET = "--dump-utc-offset=";
    if (starts_ignoring_case(argument, OFFSET)) {
        line.json.dump_utc_offset = parse_utc_offset(argument.substr(OFFSET.size()));
        if (!line.json.dump_utc_offset) line.option_error = "--dump-utc-offset takes +HH:MM or -HH:MM";
        return true;
    }
    return false;
}

}  // namespace

CommandLine scan_command_line(std::span<const std::string> arguments) {
    CommandLine line;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (is_option(argument, "-p", "/P")) {
            // The next argument is the path, whatever it reads; "-p" as the
            // last argument takes none.
            if (++i < arguments.size()) line.symbol_path = arguments[i];
        } else if (is_option(argument, "-f", "/F")) {
            // accepted; no effect
        } else if (is_option(argument, "-v", "/V")) {
            line.version_mode = true;
        } else if (scan_json_option(arguments, i, line)) {
            // taken
        } else {
            break;
        }
    }
    if (i < arguments.size()) line.input_path = arguments[i++];
    if (i < arguments.size()) line.output_path = arguments[i];
    return line;
}

}  // namespace qmx
