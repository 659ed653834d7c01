// The POSIX form: the soft RLIMIT_NPROC, which the kernel holds to every
// user but root and processes with CAP_SYS_ADMIN or CAP_SYS_RESOURCE.
#include "platform/thread_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

namespace qmx {

namespace {

// Whether the process holds a capability that lifts the limit, from the
// effective set in /proc/self/status; false when that cannot be read.
bool limit_lifted_by_capability() {
    constexpr int CAP_SYS_ADMIN = 21;
    constexpr int CAP_SYS_RESOURCE = 24;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        std::uint64_t set = 0;
        try {
            set = std::stoull(line.substr(7), nullptr, 16);
        } catch (...) {
            return false;
        }
        return ((set >> CAP_SYS_ADMIN) & 1) != 0 || ((set >> CAP_SYS_RESOURCE) & 1) != 0;
    }
    return false;
}

}  // namespace

std::optional<std::size_t> threads_allowed_besides_first() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const uid_t user = ::getuid();
    if (user == 0) return std::nullopt;
    // The capabilities are read once for each user id and limit: they change
    // with them, if at all.
    static std::mutex mutex;
    static std::optional<std::pair<uid_t, rlim_t>> read_for;
    static bool lifted = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (read_for != std::pair{user, limit.rlim_cur}) {
            lifted = limit_lifted_by_capability();
            read_for = std::pair{user, limit.rlim_cur};
        }
        if (lifted) return std::nullopt;
    }
    return limit.rlim_cur > 1 ? static_cast<std::size_t>(limit.rlim_cur - 1) : std::size_t{0};
}

}  // namespace qmx
