// A user id that no process on this machine runs as, for tests that limit
// the processes of a user (RLIMIT_NPROC counts every process and thread of
// the user, and does not bind root). POSIX only.
#pragma once

#if !defined(_WIN32)

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace qmx::testing {

// The real user ids of the processes that run now, from /proc.
inline std::set<uid_t> user_ids_in_use() {
    std::set<uid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream fields(line.substr(4));
            uid_t real = 0;
            if (fields >> real) ids.insert(real);
            break;
        }
    }
    return ids;
}

// A user id that names no account and that no process runs as now. Taken
// from this process's id, so that test programs that run side by side
// choose different ones; nothing when all the range is in use.
inline std::optional<uid_t> unused_user_id() {
    constexpr uid_t FIRST = 50000;
    constexpr uid_t COUNT = 3000;
    const std::set<uid_t> in_use = user_ids_in_use();
    const auto start = static_cast<uid_t>(::getpid()) % COUNT;
    for (uid_t k = 0; k < COUNT; ++k) {
        const uid_t id = FIRST + (start + k) % COUNT;
        if (!in_use.contains(id) && ::getpwuid(id) == nullptr) return id;
    }
    return std::nullopt;
}

}  // namespace qmx::testing

#endif
