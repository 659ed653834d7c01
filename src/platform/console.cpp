#include "platform/console.h"

#include <csignal>

namespace qmx {

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace qmx
