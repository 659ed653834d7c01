// Runs the built qmxtrap executable in a scratch directory and captures what
// it wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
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
    std::optional<std::string> read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

struct ToolRun {
    int status = -1;              // exit status, or -1 when ended by a signal
    int signal = 0;               // the signal that ended it, if any
    std::string standard_output;
    std::string standard_error;
};

struct ToolOptions {
    std::string working_directory;               // default: the current one
    std::map<std::string, std::string> environment;  // added to (or replacing) the inherited one
    bool keep_install_dir = false;               // otherwise QMX_INSTALL_DIR is removed
    std::vector<std::string> wrapper;            // e.g. {"prlimit", "--as=..."}
    // appended_to_file: standard output is opened for appending on
    // standard_output_file, as the shell's ">>" does; nothing is captured.
    enum class StandardOutput { captured, closed, broken_pipe, appended_to_file };
    StandardOutput standard_output = StandardOutput::captured;
    std::string standard_output_file;
};

ToolRun run_tool(const std::vector<std::string>& arguments, const ToolOptions& options = {});

// The tool started and still running, for tests that act while it runs (send
// it a signal, feed a FIFO). The destructor kills a tool not yet waited for.
class RunningTool {
public:
    explicit RunningTool(const std::vector<std::string>& arguments, const ToolOptions& options = {});
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    void send_signal(int signal_number) const;
    ToolRun wait();

private:
    ScratchDirectory capture_;
    int process_ = -1;
    bool waited_ = false;
};

}  // namespace qmx::testing
