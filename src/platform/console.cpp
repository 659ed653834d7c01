/*
 * Prepares the signal handling and the descriptors 0 to 2 of the process, and tells whether a
 * descriptor is a terminal.
 */
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qmx {

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

int secure_standard_streams() {
    int standard_output_error = 0;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        if (descriptor == 1) standard_output_error = EBADF;
        // open() takes the lowest free number and the loop runs upwards, so the placeholder
        // normally lands on the closed descriptor itself.
        const int placeholder = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (placeholder >= 0 && placeholder != descriptor) {
            ::dup2(placeholder, descriptor);
            ::close(placeholder);
        }
    }
    return standard_output_error;
}

bool is_terminal(int descriptor) { return ::isatty(descriptor) == 1; }

}  // namespace qmx
