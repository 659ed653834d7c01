#include "platform/executable_path.h"

#include <unistd.h>

#include <vector>

namespace qmx {

std::optional<std::string> executable_path() {
    // readlink neither terminates the text nor says whether it was cut: a
    // result that fills the buffer is tried again with a larger one.
    for (std::size_t size = 256; size <= 65536; size *= 4) {
        std::vector<char> buffer(size);
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    return std::nullopt;
}

}  // namespace qmx
