// Descriptor calls of the C runtime. A descriptor opened in text mode gets
// "\r\n" for every "\n" written.
#include "platform/descriptor_io.h"

#include <cerrno>
#include <climits>
#include <io.h>

#include "platform/windows/win32.h"

namespace qmx {

long long write_descriptor(int descriptor, const char* data, std::size_t size) {
    const unsigned int piece = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    const int written = ::_write(descriptor, data, piece);
    if (written < 0) {
        // The C runtime knows no EPIPE for a pipe whose reader has gone: it
        // says EINVAL. The Win32 error tells the two apart.
        const DWORD error = ::GetLastError();
        if (errno == EINVAL && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)) errno = EPIPE;
    }
    return written;
}

int close_descriptor(int descriptor) { return ::_close(descriptor); }

}  // namespace qmx
