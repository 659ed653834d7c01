// Runs the built qmxtrap executable in a scratch directory and captures what
// it wrote.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "trap_builder.h"

namespace qmx::testing {

// A fresh directory under the system's temporary directory, removed with the
// object.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const Bytes& bytes) const;
    void write(const std::string& name, const std::string& text) const;
    // The bytes of the file.
    std::optional<std::string> read(const std::string& name) const;
    // A text file that the tool wrote, with "\n" line ends (see
    // with_newline_line_ends).
    std::optional<std::string> read_text(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

struct ToolRun {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, if any
    // Standard output and standard error with "\n" line ends.
    std::string standard_output;
    std::string standard_error;
    // Standard output byte for byte, with the platform's line ends.
    std::string written_standard_output;
};

struct ToolOptions {
    std::string working_directory;                   // default: the current one
    std::map<std::string, std::string> environment;  // added to (or replacing) the inherited one
    bool keep_install_dir = false;                   // otherwise QMX_INSTALL_DIR is removed
    std::vector<std::string> wrapper;                // e.g. {"prlimit", "--as=..."}; POSIX only
    std::string executable;                          // default: the built tool; POSIX only
    // appended_to_file: standard output is opened for appending on
    // standard_output_file, as the shell's ">>" does; nothing is captured.
    enum class StandardOutput { captured, closed, broken_pipe, appended_to_file };
    StandardOutput standard_output = StandardOutput::captured;
    std::string standard_output_file;
    // Standard input: the null device, or the file standard_input_file (a
    // relative name is taken from working_directory) given as itself, as the
    // shell's "<" does, or its bytes through a pipe, as "cat FILE |" does.
    enum class StandardInput { null_device, file, pipe };
    StandardInput standard_input = StandardInput::null_device;
    std::string standard_input_file;
};

// Runs the tool and waits for it. On Windows a TZ in `options.environment`
// must be the zone in force in this process (see QMX_REQUIRE_TIME_ZONE): the
// tool takes its zone from the system, not from TZ.
ToolRun run_tool(const std::vector<std::string>& arguments, const ToolOptions& options = {});

// The tool started and still running, for tests that act while it runs (send
// it a signal, feed a FIFO). The destructor kills a tool not yet waited for.
// Windows has no signals: send_signal is POSIX only.
class RunningTool {
public:
    explicit RunningTool(const std::vector<std::string>& arguments, const ToolOptions& options = {});
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    void send_signal(int signal_number) const;
    ToolRun wait();

private:
    // Standard output and standard error as the tool left them.
    void read_outputs(ToolRun& run) const;

    ScratchDirectory capture_;
    std::intptr_t process_ = -1;  // the process id on POSIX, its handle on Windows
    bool waited_ = false;
    std::thread feeder_;  // fills the pipe on standard input, if any
};

// Why no runaway allocation of the tool can be bounded here, if none can:
// tests that rely on a bound skip with this reason. POSIX bounds the tool
// with prlimit; Windows has no limit that wine enforces, so only the 2 GiB
// address space of a 32-bit tool bounds it.
std::optional<std::string> unbounded_memory_reason();

// The bytes the file takes on disk, less than its size where it is sparse;
// none when the system cannot tell.
std::optional<std::uint64_t> allocated_size(const std::string& path);

// The file's bytes.
std::string read_whole(const std::string& path);

// Text the tool wrote, with every platform line end (LINE_END) turned into
// "\n" and every "\n" that lacks it into BARE_NEWLINE_MARK: where the tool
// writes "\r\n", tests still compare with "\n" texts and see any line written
// without it.
std::string with_newline_line_ends(std::string_view written);

// `text` with every "\n" written as the platform's line end (LINE_END).
std::string with_platform_line_ends(std::string_view text);

// The environment of the tool: the inherited entries without those that
// `options` sets and without QMX_INSTALL_DIR unless kept, then those of
// `options`. Names compare without regard to case where the platform's do.
std::vector<std::string> child_environment(const std::vector<std::string>& inherited, const ToolOptions& options,
                                           bool names_ignore_case);

}  // namespace qmx::testing
