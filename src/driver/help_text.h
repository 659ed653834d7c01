// What --help and --version write on standard output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qmx {

// The usage line, every option, both tables of exit statuses and the
// environment variables.
std::string help_text();

// The statuses of a batch, as both helps list them.
std::string batch_exit_status_lines();

// Lines "  name" + help at the help column, as --help writes its options.
void add_help_line(std::string& text, const std::string& spelled, std::string_view help);

// No line of --help or of the batch's --help is longer.
inline constexpr std::size_t HELP_WIDTH = 79;

// What "--" means, in --help and the man page.
inline constexpr std::string_view END_OF_OPTIONS_HELP =
    "end of the options: the next argument is the infile, whatever it reads";

// Adds `line` (the start of a line: an option, a status) followed by
// `words`, wrapped within HELP_WIDTH with later lines indented to `column`.
void add_wrapped(std::string& text, std::string line, std::string_view words, std::size_t column);

// An option as --help spells it: "--json=FILE", "--scan[=BYTES]", "-p, /P path".
struct LongOption;
struct LegacyOption;
std::string spelled_long_option(const LongOption& option);
std::string spelled_legacy_option(const LegacyOption& option);

// "qmxtrap X.Y.Z", then the disassembler and its version.
std::string version_text();

}  // namespace qmx
