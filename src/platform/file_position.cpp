// Stream positions with the POSIX large-file calls (off_t).
#include "platform/file_position.h"

#include <sys/types.h>

namespace qmx {

long long stream_position(std::FILE* stream) { return ::ftello(stream); }

bool set_stream_position(std::FILE* stream, long long position) {
    return ::fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace qmx
