// Writing to and closing the file descriptors that output streams own.
#pragma once

#include <cstddef>

namespace qmx {

// Writes up to `size` bytes; returns how many were written, or -1 with the
// error in errno. A pipe whose reader has gone fails with EPIPE on every
// platform.
long long write_descriptor(int descriptor, const char* data, std::size_t size);

// Closes the descriptor; 0, or -1 with the error in errno.
int close_descriptor(int descriptor);

}  // namespace qmx
