#include "driver/command_line.h"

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
        } else {
            break;
        }
    }
    if (i < arguments.size()) line.input_path = arguments[i++];
    if (i < arguments.size()) line.output_path = arguments[i];
    return line;
}

}  // namespace qmx
