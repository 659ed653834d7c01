// An output file that never destroys what it must not and never leaves a
// half-written file under its final name: the report, and any other file the
// tool writes.
//
// Where the target is (or will be) a plain file, the bytes go to a temporary
// file beside it, which finish() renames over the target; an existing target
// keeps its owner, group and permission bits. A file of several hard links is
// replaced so too: its other names keep their content. A failed write,
// abandon(), or a SIGINT, SIGTERM, SIGHUP or SIGQUIT removes the temporary
// file and leaves an existing target as it was. Where renaming would change
// what the user has (a symbolic link, a FIFO or device) or no temporary file
// can be made or given the owner beside it, the target is written in place,
// truncated first; if the final rename fails, the bytes are copied into the
// target in place, and an older content that cannot be replaced whole is
// kept or put back (finish() then says which).
//
// With OutputLinks::replace (the outputs of a batch, in a directory others
// may write to) nothing is written through: a symbolic link, FIFO or device
// under the target's name is replaced by the new file, whatever it leads to.
//
// Refused before anything is written: a target that is one of the guarded
// files (by identity of the opened file, whatever name reaches it), and an
// existing target whose name, or the name of the file its symbolic links
// lead to, ends in ".trp" (a trap file) or ".dbg" (a symbol file), in any
// letter case. Opened to keep what exists
// (ExistingTarget::keep), any existing target is refused, and one that
// appears while the file is written is not replaced either: finish() then
// fails with EEXIST.
//
// One OutputFile is used by one thread; several may be open at once in
// several threads.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/output_file_calls.h"
#include "platform/output_stream.h"

namespace qmx {

enum class OutputRefusal {
    none,
    cannot_open,           // the platform's error in OutputOpenFailure::error
    is_input,              // the target is a file being read
    existing_trap_file,    // an existing "*.trp"
    existing_symbol_file,  // an existing "*.dbg"
    existing_target,       // any existing target, opened with ExistingTarget::keep
    symbol_file,           // a file of the symbol directory, by whatever name
};

struct OutputOpenFailure {
    OutputRefusal refusal = OutputRefusal::none;
    int error = 0;
};

// The files that no output of the run may replace: a few, and as many more
// as a batch has inputs, in order (searched by halves).
struct OutputGuard {
    std::vector<FileIdentity> inputs;
    std::span<const FileIdentity> sorted_inputs = {};
    // The symbol files the run may load, sorted.
    std::vector<FileIdentity> symbol_files = {};
};

// Whether an existing target may be replaced.
enum class ExistingTarget { replace, keep };

// Whether a symbolic link (or FIFO, device) under the target's name is
// written through or replaced.
enum class OutputLinks { follow, replace };

// How the bytes reach the target.
enum class OutputWay { through_temporary_file, in_place };

class OutputFile {
public:
    // Opens `path` (as the user wrote it) for writing, text to reach it with
    // `line_ends`. Returns null and sets `failure` when it is refused or
    // cannot be opened; nothing is then written or left behind.
    static std::unique_ptr<OutputFile> open(const std::string& path, const OutputGuard& guard,
                                            OutputOpenFailure& failure, LineEnds line_ends = LineEnds::platform,
                                            ExistingTarget existing = ExistingTarget::replace,
                                            OutputLinks links = OutputLinks::follow);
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

    // The reason for an error of finish(), with what became of an older
    // content that a copy in place could not replace ("No space left on
    // device; the older content is kept as it was").
    std::string failure_text(int error) const;

    // Drops what was written: the temporary file is removed, an existing
    // target stays as it was. Written in place, the target keeps what was
    // written.
    void abandon();

private:
    static std::unique_ptr<OutputFile> open_new(const std::string& path, OutputOpenFailure& failure, LineEnds line_ends,
                                                PathKind kind);
    static std::unique_ptr<OutputFile> open_replacing(const std::string& path, const std::string& target,
                                                      int existing_descriptor, OutputOpenFailure& failure,
                                                      LineEnds line_ends);
    OutputFile(std::string path, int descriptor, std::string temporary_path, LineEnds line_ends,
               ExistingTarget existing);

    std::string path_;
    std::string target_;  // what finish() renames over: path_, or where its links lead
    int descriptor_ = -1;
    std::string temporary_path_;  // empty when written in place
    std::unique_ptr<OutputStream> stream_;
    ExistingTarget existing_ = ExistingTarget::replace;
    bool done_ = false;
    CopyInto::Older older_ = CopyInto::Older::replaced;  // after a failed copy in place
};

// True when a name ends in ".trp" or ".dbg" in any letter case, the files an
// output must never replace.
OutputRefusal protected_name_refusal(const std::string& path);

// One line (without a newline) for standard error that says why `path` was
// not opened for writing, and what to do instead.
std::string describe_output_failure(const std::string& path, const OutputOpenFailure& failure);

}  // namespace qmx
