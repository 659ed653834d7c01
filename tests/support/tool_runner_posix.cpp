// Starting the tool with posix_spawn.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tool_runner.h"

// Starts the tool as a child process, connects its three standard streams as the options ask, and
// reaps it. The constructor queues the stream and directory changes as spawn actions, spawns, and
// then starts a thread that fills standard input if a pipe was chosen. Captured output goes to
// files in a scratch directory, so nobody has to drain it while the tool runs. Either wait() or
// the destructor reaps the child and then joins the thread; wait() reads the captured files only
// after that.
extern char** environ;

namespace qmx::testing {

namespace {

// The pointers lead into the strings of `texts`, so that vector must outlive the result and stay
// unchanged. The closing null ends the list, as exec expects of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

std::vector<std::string> inherited_environment() {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
    return result;
}

// The name of a file the tool is given, as the test names it.
std::string file_for_tool(const std::string& name, const ToolOptions& options) {
    // Spawn actions and the feeding thread open files from the test's own directory, so a relative
    // name needs the prefix: "a.trp" with working directory "/tmp/w" becomes "/tmp/w/a.trp".
    if (name.starts_with('/') || options.working_directory.empty()) return name;
    return options.working_directory + "/" + name;
}

// Copies the file into the pipe's writing end and closes both; ends early
// when the tool stops reading. The write then fails with EPIPE: SIGPIPE is
// blocked in this thread, and taken back before it ends.
void feed_pipe(const std::string& path, int writing) {
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool failed = false;
    bool reader_gone = false;
    // A file that cannot be opened gives the tool an empty input, because the writing end is still
    // closed below.
    if (file >= 0) {
        std::vector<char> buffer(1 << 20);
        ssize_t got = 0;
        while (!failed && (got = ::read(file, buffer.data(), buffer.size())) > 0) {
            // A write may take only part of the block: after 65536 of 1048576 bytes, the next
            // starts at offset 65536 with 983040 left.
            for (ssize_t done = 0; done < got && !failed;) {
                const ssize_t written = ::write(writing, buffer.data() + done, static_cast<std::size_t>(got - done));
                if (written >= 0) {
                    done += written;
                } else if (errno != EINTR) {
                    failed = true;
                    reader_gone = errno == EPIPE;
                }
            }
        }
        ::close(file);
    }
    ::close(writing);
    if (reader_gone) {
        // The zero timeout makes the call return at once even if no SIGPIPE is pending.
        const timespec no_wait{};
        ::sigtimedwait(&broken_pipe, nullptr, &no_wait);
    }
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmxtrap-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real name only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

std::optional<std::string> unbounded_memory_reason() { return std::nullopt; }

std::optional<std::uint64_t> allocated_size(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes, even if st_size is far larger.
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

RunningTool::RunningTool(const std::vector<std::string>& arguments, const ToolOptions& options) {
    const std::string out_path = capture_.file("stdout");
    const std::string err_path = capture_.file("stderr");

    // The wrapper comes first and runs the tool: {"prlimit", "--as=..."} yields prlimit, its
    // option, the executable, then the arguments.
    std::vector<std::string> argv_texts = options.wrapper;
    argv_texts.push_back(options.executable.empty() ? std::string(QMXTRAP_EXECUTABLE) : options.executable);
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_texts = child_environment(inherited_environment(), options, false);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    // A pipe whose reading end is closed before the tool writes to it.
    int broken_pipe[2] = {-1, -1};
    if (options.standard_output == ToolOptions::StandardOutput::broken_pipe) {
        if (::pipe(broken_pipe) != 0) throw std::runtime_error("pipe failed");
        ::close(broken_pipe[0]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (options.standard_output) {
        case ToolOptions::StandardOutput::captured:
            posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case ToolOptions::StandardOutput::closed:
            posix_spawn_file_actions_addclose(&actions, 1);
            break;
        case ToolOptions::StandardOutput::broken_pipe:
            posix_spawn_file_actions_adddup2(&actions, broken_pipe[1], 1);
            // This pipe is made without close-on-exec, so the child must drop the spare descriptor
            // itself.
            posix_spawn_file_actions_addclose(&actions, broken_pipe[1]);
            break;
        case ToolOptions::StandardOutput::appended_to_file:
            posix_spawn_file_actions_addopen(&actions, 1, options.standard_output_file.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
            break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int input_pipe[2] = {-1, -1};
    switch (options.standard_input) {
        case ToolOptions::StandardInput::null_device:
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            break;
        case ToolOptions::StandardInput::file:
            posix_spawn_file_actions_addopen(&actions, 0, file_for_tool(options.standard_input_file, options).c_str(),
                                             O_RDONLY, 0);
            break;
        case ToolOptions::StandardInput::pipe:
            // Both ends close on exec; the reading end becomes the tool's 0.
            if (::pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            // The duplicate on 0 survives exec. Were the writing end inherited too, the tool would
            // hold its own input open and never see its end.
            posix_spawn_file_actions_adddup2(&actions, input_pipe[0], 0);
            break;
    }
    // Actions run in the order they were added. With the directory change last, the relative paths
    // opened above still start from the test's directory.
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }

    // The tool starts with the default action for the signals that end it,
    // whatever the test runner was started with (a shell ignores SIGINT in
    // background jobs).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set of default signals is ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    // The "p" variant searches PATH, so a wrapper can be a bare name. The error number is returned
    // rather than left in errno.
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (broken_pipe[1] >= 0) ::close(broken_pipe[1]);
    // If this process kept the reading end, the feeding thread would get no EPIPE when the tool
    // exits early, and joining it could block forever on a full pipe.
    if (input_pipe[0] >= 0) ::close(input_pipe[0]);
    if (spawned != 0) {
        // No thread has taken over the writing end yet, and the destructor does not run for a
        // constructor that throws.
        if (input_pipe[1] >= 0) ::close(input_pipe[1]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(spawned));
    }
    process_ = child;
    if (input_pipe[1] >= 0) {
        feeder_ = std::thread(feed_pipe, file_for_tool(options.standard_input_file, options), input_pipe[1]);
    }
}

RunningTool::~RunningTool() {
    // Killing comes before the join: a tool that never reads its input would otherwise leave the
    // thread stuck in a write.
    if (!waited_) {
        ::kill(static_cast<pid_t>(process_), SIGKILL);
        int ignored = 0;
        while (::waitpid(static_cast<pid_t>(process_), &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    if (feeder_.joinable()) feeder_.join();  // the tool's end ends its writes
}

// Call this before wait(): once the child is reaped, the system may give its process id to another
// process.
void RunningTool::send_signal(int signal_number) const { ::kill(static_cast<pid_t>(process_), signal_number); }

ToolRun RunningTool::wait() {
    int wait_status = 0;
    while (::waitpid(static_cast<pid_t>(process_), &wait_status, 0) < 0 && errno == EINTR) {
    }
    // From here the destructor must not signal or wait for this process id again.
    waited_ = true;
    if (feeder_.joinable()) feeder_.join();
    ToolRun run;
    // Exit code 3 gives status 3 and signal 0; death by SIGKILL leaves status at -1 and sets
    // signal to 9.
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
    read_outputs(run);
    return run;
}

}  // namespace qmx::testing
