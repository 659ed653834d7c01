/*
 * Converts line ends, builds the tool's environment, handles the files of a scratch directory and
 * loads the captured output. run_tool creates a RunningTool and waits on it in one expression; the
 * wait calls read_outputs, which keeps the raw bytes of standard output and converts both streams
 * to "\n" texts. The capture files have to be read while the RunningTool exists, because its
 * scratch directory is deleted with it.
 */
#include "tool_runner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform_texts.h"

namespace qmx::testing {

namespace {

bool same_name(std::string_view a, std::string_view b, bool ignore_case) {
    if (!ignore_case) return a == b;
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. The casts matter because toupper is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

// A file that cannot be opened gives an empty string, not an error, so a caller that must tell
// missing from empty checks first, as ScratchDirectory::read does.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string with_newline_line_ends(std::string_view written) {
    const std::string_view line_end = LINE_END;
    if (line_end == "\n") return std::string(written);
    std::string text;
    text.reserve(written.size());
    for (std::size_t at = 0; at < written.size();) {
        // The whole line end is tried before a lone "\n". With "\r\n" as the line end, "a\r\nb\n"
        // becomes "a\nb" followed by the mark.
        if (written.substr(at, line_end.size()) == line_end) {
            text += '\n';
            at += line_end.size();
        } else if (written[at] == '\n') {
            text += BARE_NEWLINE_MARK;
            ++at;
        } else {
            text += written[at++];
        }
    }
    return text;
}

std::string with_platform_line_ends(std::string_view text) {
    std::string written;
    written.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            written += LINE_END;
        } else {
            written += c;
        }
    }
    return written;
}

std::vector<std::string> child_environment(const std::vector<std::string>& inherited, const ToolOptions& options,
                                           bool names_ignore_case) {
    const auto given = [&](std::string_view name) {
        return std::any_of(options.environment.begin(), options.environment.end(),
                           [&](const auto& entry) { return same_name(entry.first, name, names_ignore_case); });
    };
    std::vector<std::string> result;
    for (const std::string& text : inherited) {
        // Windows keeps the current directories of drives as "=C:=C:\..."
        const std::string_view name = std::string_view(text).substr(0, text.find('=', 1));
        // Dropping overridden names here keeps a name from appearing twice; when case is ignored,
        // an inherited "Path" gives way to a given "PATH".
        if (given(name)) continue;
        // This affects only the inherited value: one set in the options is appended below whatever
        // keep_install_dir says.
        if (same_name(name, "QMX_INSTALL_DIR", names_ignore_case) && !options.keep_install_dir) continue;
        result.push_back(text);
    }
    for (const auto& [name, value] : options.environment) result.push_back(name + "=" + value);
    return result;
}

ScratchDirectory::~ScratchDirectory() {
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    std::error_code ignored;
#if defined(_WIN32)
    // Windows removes no read-only file (a test's chmod 0 makes one).
    for (auto entry = std::filesystem::recursive_directory_iterator(path_, ignored);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
        if (entry->is_regular_file(ignored)) {
            std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
#endif
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode writes each "\n" as it stands; for the platform's line ends, pass the text through
// with_platform_line_ends first.
void ScratchDirectory::write(const std::string& name, const std::string& text) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << text;
}

std::optional<std::string> ScratchDirectory::read(const std::string& name) const {
    if (!exists(name)) return std::nullopt;
    return read_whole(file(name));
}

std::optional<std::string> ScratchDirectory::read_text(const std::string& name) const {
    std::optional<std::string> written = read(name);
    if (written) *written = with_newline_line_ends(*written);
    return written;
}

bool ScratchDirectory::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

void RunningTool::read_outputs(ToolRun& run) const {
    run.written_standard_output = read_whole(capture_.file("stdout"));
    run.standard_output = with_newline_line_ends(run.written_standard_output);
    run.standard_error = with_newline_line_ends(read_whole(capture_.file("stderr")));
}

ToolRun run_tool(const std::vector<std::string>& arguments, const ToolOptions& options) {
    return RunningTool(arguments, options).wait();
}

}  // namespace qmx::testing
