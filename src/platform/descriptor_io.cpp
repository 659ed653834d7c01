// Descriptor calls of POSIX.
#include "platform/descriptor_io.h"

#include <unistd.h>

namespace qmx {

long long write_descriptor(int descriptor, const char* data, std::size_t size) {
    return ::write(descriptor, data, size);
}

int close_descriptor(int descriptor) { return ::close(descriptor); }

}  // namespace qmx
