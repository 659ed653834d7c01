// Console set-up with the C runtime's descriptors.
#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace qmx {

namespace {

// A descriptor that the process was started without: the C runtime gives no
// handle for it (-1), or marks it as having none (-2).
bool is_closed(int descriptor) {
    const intptr_t handle = ::_get_osfhandle(descriptor);
    return handle == -1 || handle == -2;
}

}  // namespace

// Windows has no SIGPIPE: a write to a pipe whose reader has gone simply fails.
void ignore_broken_pipe_signal() {}

// Standard output and standard error stay text streams, as the C runtime
// opens them: the report on standard output has the same CRLF line ends as a
// report written to an outfile, which is what Windows editors and tools expect
// (a console shows both alike).
int secure_standard_streams() {
    int standard_output_error = 0;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (!is_closed(descriptor)) continue;
        if (descriptor == 1) standard_output_error = EBADF;
        const int placeholder = ::_open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY | _O_TEXT);
        if (placeholder >= 0 && placeholder != descriptor) {
            ::_dup2(placeholder, descriptor);
            ::_close(placeholder);
        }
    }
    ::_setmode(1, _O_TEXT);
    ::_setmode(2, _O_TEXT);
    return standard_output_error;
}

}  // namespace qmx
