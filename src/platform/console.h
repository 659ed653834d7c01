// Process-wide console set-up.
#pragma once

namespace qmx {

// A closed pipe on standard output becomes a failed write instead of a signal.
void ignore_broken_pipe_signal();

// Makes sure descriptors 0 to 2 are open, so that no file the run opens takes
// the place of a closed standard stream; on Windows standard output and error
// are text streams, like the report file. Returns 0 when standard output was
// open, else the error that writing to it would have met.
int secure_standard_streams();

}  // namespace qmx
