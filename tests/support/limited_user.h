// Running the tool as a user who may start few threads: the limit on
// processes (RLIMIT_NPROC) counts every process and thread of the user and
// does not bind root, so the tool runs as a user id that no process has
// (setpriv), under prlimit --nproc, from a copy of the built tool (bin/ and
// share/qmxtrap/) in a directory that user can reach: the build tree may lie
// under a directory only its owner may enter (a clone in root's home). POSIX
// only.
#pragma once

#if !defined(_WIN32)

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "unused_user.h"

namespace qmx::testing {

class LimitedUser {
public:
    LimitedUser() {
        if (::geteuid() != 0) {
            reason_ = "needs root to run the tool as a user of its own";
            return;
        }
        const std::optional<uid_t> found = unused_user_id();
        if (!found) {
            reason_ = "no unused user id";
            return;
        }
        user_ = *found;
        namespace fs = std::filesystem;
        const fs::path built(QMXTRAP_EXECUTABLE);
        const fs::path share = built.parent_path().parent_path() / "share" / "qmxtrap";
        std::error_code error;
        fs::create_directories(fs::path(copy_.path()) / "bin", error);
        if (!error) fs::copy_file(built, fs::path(copy_.path()) / "bin" / "qmxtrap", error);
        if (!error && fs::is_directory(share)) {
            fs::create_directories(fs::path(copy_.path()) / "share", error);
            if (!error)
                fs::copy(share, fs::path(copy_.path()) / "share" / "qmxtrap", fs::copy_options::recursive, error);
        }
        if (error) {
            reason_ = "cannot copy the tool: " + error.message();
            return;
        }
        for (auto entry = fs::recursive_directory_iterator(copy_.path(), error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            const bool directory = entry->is_directory(error);
            ::chmod(entry->path().c_str(), directory || entry->path().filename() == "qmxtrap" ? 0755 : 0644);
        }
        ::chmod(copy_.path().c_str(), 0755);
        executable_ = copy_.path() + "/bin/qmxtrap";
        ToolOptions probe = options();
        probe.working_directory = copy_.path();
        if (run_tool({"--version"}, probe).status != 0) reason_ = "another user cannot run the tool here";
    }

    // Why the tool cannot be run so here; none when it can.
    const std::optional<std::string>& unavailable_reason() const { return reason_; }
    uid_t user() const { return user_; }
    const std::string& executable() const { return executable_; }

    // The wrapper that runs the tool as the user, with at most `processes`
    // processes and threads when a number is given.
    std::vector<std::string> wrapper(std::optional<unsigned> processes = std::nullopt) const {
        const std::string id = std::to_string(user_);
        std::vector<std::string> words{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        if (processes) words.insert(words.end(), {"prlimit", "--nproc=" + std::to_string(*processes)});
        return words;
    }

    // The options that run the copy as the user, limited when a number is
    // given.
    ToolOptions options(std::optional<unsigned> processes = std::nullopt) const {
        ToolOptions options;
        options.wrapper = wrapper(processes);
        options.executable = executable_;
        // In the sanitizer builds, the leak check at exit needs a thread of
        // its own, which the limit may leave no room for.
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        options.environment["ASAN_OPTIONS"] =
            std::string(sanitizer_options != nullptr ? sanitizer_options : "") + ":detect_leaks=0";
        return options;
    }

    // Makes a file or directory the user's, so that the tool may write it.
    bool give(const std::string& path) const { return ::chown(path.c_str(), user_, user_) == 0; }

private:
    std::optional<std::string> reason_;
    uid_t user_ = 0;
    ScratchDirectory copy_;
    std::string executable_;
};

}  // namespace qmx::testing

#endif
