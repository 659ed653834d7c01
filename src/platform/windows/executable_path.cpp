// The executable's path from the module handle of the process itself.
#include "platform/executable_path.h"

#include <vector>

#include "platform/windows/win32.h"

namespace qmx {

std::optional<std::string> executable_path() {
    // GetModuleFileNameA cuts a path that does not fit and then returns the
    // buffer's size: a larger buffer is tried.
    for (DWORD size = MAX_PATH + 1; size <= 32768 * 2; size *= 2) {
        std::vector<char> buffer(size);
        const DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0) return std::nullopt;
        if (length < size) return std::string(buffer.data(), length);
    }
    return std::nullopt;
}

}  // namespace qmx
