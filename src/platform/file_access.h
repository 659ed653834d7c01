// File calls for the trap file and the report. Paths follow Windows rules: a backslash is a directory
// separator. Error codes are the platform's (errno here).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace qmx {

// The path as this platform's calls take it (backslashes become '/').
std::string native_path(std::string_view path);

// The trap file, opened for reading raw bytes. A directory is refused like a
// file that cannot be opened.
struct InputFile {
    std::FILE* stream = nullptr;
    std::optional<std::uint64_t> size;  // known for regular files
};
std::optional<InputFile> open_input_file(std::string_view path);

// True when both paths name one existing file (the same inode), whatever
// way they spell it: another path, a hard link or a symbolic link.
bool names_same_file(std::string_view first, std::string_view second);

// Opens a file for writing, replacing it; returns the descriptor or -1.
int open_output_file(std::string_view path);

}  // namespace qmx
