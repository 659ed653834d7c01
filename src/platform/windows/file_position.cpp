// Stream positions with the C runtime's 64-bit calls.
#include "platform/file_position.h"

namespace qmx {

long long stream_position(std::FILE* stream) { return ::_ftelli64(stream); }

bool set_stream_position(std::FILE* stream, long long position) {
    return ::_fseeki64(stream, position, SEEK_SET) == 0;
}

}  // namespace qmx
