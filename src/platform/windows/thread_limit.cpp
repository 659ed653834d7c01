// The Windows form: no limit on a user's threads binds a process.
#include "platform/thread_limit.h"

namespace qmx {

std::optional<std::size_t> threads_allowed_besides_first() { return std::nullopt; }

}  // namespace qmx
