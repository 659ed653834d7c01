// Stream positions with the C runtime's 64-bit calls.
#include "platform/file_position.h"

namespace qmx {

bool seek_file(std::FILE* stream, std::uint64_t offset) {
    return offset <= INT64_MAX && ::_fseeki64(stream, static_cast<long long>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> file_position(std::FILE* stream) {
    const long long position = ::_ftelli64(stream);
    if (position < 0) return std::nullopt;
    return static_cast<std::uint64_t>(position);
}

}  // namespace qmx
