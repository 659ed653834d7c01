/*
 * Reads a list of paths in blocks and appends each line that is not empty to the caller's vector.
 * The line being built outlives the block, so a path split between two reads is joined again. On a
 * failure midway, the paths already appended stay in the vector.
 */
#include "batch/input_list.h"

#include <cstdio>
#include <memory>

#include "platform/file_access.h"
#include "platform/file_closer.h"

namespace qmx {

bool read_input_list(const std::string& list, std::vector<std::string>& paths, std::optional<FileIdentity>& identity,
                     std::string& error) {
    const std::string path = list == "-" ? "/dev/stdin" : list;
    int open_error = 0;
    const std::optional<InputFile> input = open_input_file(path, open_error);
    if (!input) {
        error = "cannot read the list " + list + ": " + error_text(open_error);
        return false;
    }
    const std::unique_ptr<std::FILE, FileCloser> stream(input->stream);
    // For a pipe or a terminal, identity keeps the value the caller gave it.
    if (input->facts.regular) identity = input->facts.identity;
    std::string line;
    std::size_t line_number = 1;
    const auto end_line = [&]() {
        // Only one "\r" is dropped, and before the test for emptiness, so a line of "\r" alone
        // counts as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.push_back(line);
        line.clear();
        ++line_number;
    };
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream.get())) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                end_line();
            } else if (buffer[i] == '\0') {
                error = "the list " + list + " holds a NUL byte in line " + std::to_string(line_number) +
                        ", which no path can hold";
                return false;
            } else {
                line += buffer[i];
            }
        }
    }
    // fread returns 0 at the end of the file and on an error alike; this tells them apart.
    if (std::ferror(stream.get())) {
        error = "cannot read the list " + list + ": read error";
        return false;
    }
    // Takes a last line that has no "\n"; after a final "\n" the line is empty and adds nothing.
    end_line();
    return true;
}

}  // namespace qmx
