// Stream positions with the POSIX large-file calls (off_t).
#include "platform/file_position.h"

#include <sys/types.h>

namespace qmx {

bool seek_file(std::FILE* stream, std::uint64_t offset) {
    return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> file_position(std::FILE* stream) {
    const off_t position = ::ftello(stream);
    if (position < 0) return std::nullopt;
    return static_cast<std::uint64_t>(position);
}

}  // namespace qmx
