// Process-wide console set-up.
#pragma once

namespace qmx {

// A closed pipe on standard output becomes a failed write instead of a signal.
void ignore_broken_pipe_signal();

}  // namespace qmx
