// An output file that never destroys what it must not and never leaves a
// half-written file under its final name: the report, and any other file the
// tool writes.
//
// Where the target is (or will be) a plain file with one name, the bytes go to
// a temporary file beside it, which finish() renames over the target; an
// existing target keeps its owner, group and permission bits. A failed write,
// abandon(), or a SIGINT, SIGTERM or SIGHUP removes the temporary file and
// leaves an existing target as it was. Where renaming would change what the
// user has (a symbolic link, a file of several hard links, a FIFO or device)
// or no temporary file can be made or given the owner beside it, the target is
// written in place, truncated first; if the final rename fails, the bytes are
// copied into the target in place.
//
// Refused before anything is written: a target that is one of the guarded
// input files (by identity of the opened file, whatever name reaches it), and
// an existing target whose name ends in ".trp" (a trap file) or ".dbg" (a
// symbol file), in any letter case.
//
// One OutputFile is used by one thread; several may be open at once in
// several threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/output_files.h"
#include "platform/output_stream.h"

namespace qmx {

enum class OutputRefusal {
    none,
    cannot_open,           // the platform's error in OutputOpenFailure::error
    is_input,              // the target is a file being read
    existing_trap_file,    // an existing "*.trp"
    existing_symbol_file,  // an existing "*.dbg"
};

struct OutputOpenFailure {
    OutputRefusal refusal = OutputRefusal::none;
    int error = 0;
};

// The files that no output of the run may replace.
struct OutputGuard {
    std::vector<FileIdentity> inputs;
};

// How the bytes reach the target.
enum class OutputWay { through_temporary_file, in_place };

class OutputFile {
public:
    // Opens `path` (as the user wrote it) for writing, text to reach it with
    // `line_ends`. Returns null and sets `failure` when it is refused or
    // cannot be opened; nothing is then written or left behind.
    static std::unique_ptr<OutputFile> open(const std::string& path, const OutputGuard& guard,
                                            OutputOpenFailure& failure, LineEnds line_ends = LineEnds::platform);
    ~OutputFile();  // abandons a file that was not finished

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where the bytes go; buffered.
    OutputStream& stream() { return *stream_; }
    const std::string& path() const { return path_; }
    OutputWay way() const { return temporary_path_.empty() ? OutputWay::in_place : OutputWay::through_temporary_file; }

    // Flushes the stream and puts the file in place. Returns 0, or the error
    // that kept the bytes from reaching the target whole; the temporary file
    // is then removed and an existing target left as it was (written in
    // place, it holds what was written).
    int finish();

    // Drops what was written: the temporary file is removed, an existing
    // target stays as it was. Written in place, the target keeps what was
    // written.
    void abandon();

private:
    OutputFile(std::string path, int descriptor, std::string temporary_path, LineEnds line_ends);

    std::string path_;
    int descriptor_ = -1;
    std::string temporary_path_;  // empty when written in place
    std::unique_ptr<OutputStream> stream_;
    bool done_ = false;
};

// True when a name ends in ".trp" or ".dbg" in any letter case, the files an
// output must never replace.
OutputRefusal protected_name_refusal(const std::string& path);

// One line (without a newline) for standard error that says why `path` was
// not opened for writing, and what to do instead.
std::string describe_output_failure(const std::string& path, const OutputOpenFailure& failure);

}  // namespace qmx
