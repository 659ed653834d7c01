// Positions in a stream opened for reading raw bytes, counted in bytes from
// its start with 64 bits on every platform (the C library's ftell and fseek
// take a long, which has 32 bits on Windows), so trap files over 2 GiB work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace qmx {

// Moves the stream position of a seekable file to `offset`.
bool seek_file(std::FILE* stream, std::uint64_t offset);

// The stream position of a seekable file, or none (a pipe).
std::optional<std::uint64_t> file_position(std::FILE* stream);

}  // namespace qmx
