// How many threads the system lets this process run: the limit on the
// processes and threads of its user (RLIMIT_NPROC), where that limit binds
// the process.
#pragma once

#include <cstddef>
#include <optional>

namespace qmx {

// The threads this process may run besides its first, as far as its own
// limit tells (the user's other processes count against it too); none when
// no limit binds it (there is none, or the process is root or holds a
// capability that lifts it; Windows has no such limit). Read anew at every
// call.
std::optional<std::size_t> threads_allowed_besides_first();

}  // namespace qmx
