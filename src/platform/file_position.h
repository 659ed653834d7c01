// Positions in a stream opened for reading raw bytes, counted in bytes from
// its start with 64 bits on every platform (the C library's ftell and fseek
// take a long, which has 32 bits on Windows), so trap files over 2 GiB work.
#pragma once

#include <cstdio>

namespace qmx {

// The position of `stream`, or -1 when it has none (a pipe).
long long stream_position(std::FILE* stream);

// Moves `stream` to `position`; false when it cannot be moved there.
bool set_stream_position(std::FILE* stream, long long position);

}  // namespace qmx
