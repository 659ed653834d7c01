#include "output/output_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "platform/file_access.h"

namespace qmx {

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

bool is_guarded(const OpenedFileFacts& facts, const OutputGuard& guard) {
    return std::find(guard.inputs.begin(), guard.inputs.end(), facts.identity) != guard.inputs.end() ||
           std::binary_search(guard.sorted_inputs.begin(), guard.sorted_inputs.end(), facts.identity);
}

bool is_symbol_file(const OpenedFileFacts& facts, const OutputGuard& guard) {
    return std::binary_search(guard.symbol_files.begin(), guard.symbol_files.end(), facts.identity);
}

// The target opened for writing in place, after the guard has been checked
// on the opened file; a plain file is truncated only then.
int open_in_place(const std::string& path, const OutputGuard& guard, OutputOpenFailure& failure) {
    const OpenedDescriptor opened = open_for_writing(path);
    if (!opened.ok()) {
        failure = {OutputRefusal::cannot_open, opened.error};
        return -1;
    }
    const std::optional<OpenedFileFacts> facts = facts_of_descriptor(opened.descriptor);
    if (facts && (is_guarded(*facts, guard) || is_symbol_file(*facts, guard))) {
        close_descriptor(opened.descriptor);
        failure = {is_guarded(*facts, guard) ? OutputRefusal::is_input : OutputRefusal::symbol_file, 0};
        return -1;
    }
    if (facts && facts->regular) {
        if (const int error = truncate_file(opened.descriptor); error != 0) {
            close_descriptor(opened.descriptor);
            failure = {OutputRefusal::cannot_open, error};
            return -1;
        }
    }
    return opened.descriptor;
}

// An empty name or one that ends in a separator names no file a rename could
// put in place; opening it in place gives the reason.
bool names_a_file(const std::string& path) { return !path.empty() && path.back() != '/' && path.back() != '\\'; }

// A directory under the target's name is no file to replace: opening it
// says so.
bool names_directory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(native_path(path), ignored).type() == std::filesystem::file_type::directory;
}

void drop_temporary(const TemporaryFile& temporary) {
    close_descriptor(temporary.descriptor);
    remove_file(temporary.path);
    forget_on_signal(temporary.path);
}

}  // namespace

OutputRefusal protected_name_refusal(const std::string& path) {
    if (ends_with_ignoring_case(path, ".trp")) return OutputRefusal::existing_trap_file;
    if (ends_with_ignoring_case(path, ".dbg")) return OutputRefusal::existing_symbol_file;
    return OutputRefusal::none;
}

OutputFile::OutputFile(std::string path, int descriptor, std::string temporary_path, LineEnds line_ends,
                       ExistingTarget existing)
    : path_(std::move(path)),
      target_(path_),
      descriptor_(descriptor),
      temporary_path_(std::move(temporary_path)),
      stream_(std::make_unique<OutputStream>(descriptor, false)),
      existing_(existing) {
    set_line_ends(descriptor_, line_ends);
}

OutputFile::~OutputFile() {
    if (!done_) abandon();
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, const OutputGuard& guard,
                                             OutputOpenFailure& failure, LineEnds line_ends, ExistingTarget existing,
                                             OutputLinks links) {
    failure = {};
    const PathKind kind = kind_of_path(path);
    if (existing == ExistingTarget::keep) return open_new(path, failure, line_ends, kind);
    if (links == OutputLinks::replace && (kind == PathKind::symbolic_link || kind == PathKind::other) &&
        names_a_file(path) && !names_directory(path)) {
        // Whatever the name leads to is left alone: the name gets the new file.
        return open_replacing(path, path, -1, failure, line_ends);
    }
    // The rules apply to the file reached: through links, by its own name.
    const std::string target = kind == PathKind::symbolic_link ? final_target_path(path) : path;
    const PathKind target_kind = kind == PathKind::symbolic_link ? kind_of_path(target) : kind;
    const OutputRefusal protected_name = protected_name_refusal(target);
    if (protected_name != OutputRefusal::none && target_kind != PathKind::missing && target_kind != PathKind::unknown &&
        target_kind != PathKind::regular) {
        failure = {protected_name, 0};
        return nullptr;
    }

    if (kind == PathKind::missing && names_a_file(path)) {
        // A new file: the temporary file has the mode a new file gets.
        TemporaryFile temporary = create_temporary_beside(path);
        if (temporary.ok()) {
            return std::unique_ptr<OutputFile>(
                new OutputFile(path, temporary.descriptor, temporary.path, line_ends, ExistingTarget::replace));
        }
    } else if (target_kind == PathKind::regular) {
        // Opening the target first shows that it may be written and which
        // file it is, whatever name reaches it.
        const OpenedDescriptor opened = open_for_writing(target);
        if (!opened.ok()) {
            failure = {OutputRefusal::cannot_open, opened.error};
            return nullptr;
        }
        const std::optional<OpenedFileFacts> facts = facts_of_descriptor(opened.descriptor);
        if (facts && is_guarded(*facts, guard)) {
            close_descriptor(opened.descriptor);
            failure = {OutputRefusal::is_input, 0};
            return nullptr;
        }
        if (protected_name != OutputRefusal::none || (facts && is_symbol_file(*facts, guard))) {
            close_descriptor(opened.descriptor);
            failure = {protected_name != OutputRefusal::none ? protected_name : OutputRefusal::symbol_file, 0};
            return nullptr;
        }
        // A file of several names is never written in place: its other
        // names keep what they hold. A plain file of one name (not reached
        // by a link, which stays as it is) goes through a temporary file too.
        if (facts && facts->regular && (facts->link_count > 1 || kind == PathKind::regular)) {
            const bool several_names = facts->link_count > 1;
            std::unique_ptr<OutputFile> file = open_replacing(path, target, opened.descriptor, failure, line_ends);
            close_descriptor(opened.descriptor);
            if (file || several_names) return file;
            failure = {};
        } else {
            close_descriptor(opened.descriptor);
        }
    }
    // A symbolic link, a FIFO or device, or no temporary file to be had:
    // written in place, as a plain open would.
    const int descriptor = open_in_place(path, guard, failure);
    if (descriptor < 0) return nullptr;
    return std::unique_ptr<OutputFile>(new OutputFile(path, descriptor, "", line_ends, ExistingTarget::replace));
}

// Through a temporary file beside `target` that finish() renames over it;
// with the owner, group and mode of the existing file when one is open.
// Null (with the reason) when no such file can be had.
std::unique_ptr<OutputFile> OutputFile::open_replacing(const std::string& path, const std::string& target,
                                                       int existing_descriptor, OutputOpenFailure& failure,
                                                       LineEnds line_ends) {
    TemporaryFile temporary = create_temporary_beside(target);
    if (!temporary.ok()) {
        failure = {OutputRefusal::cannot_open, temporary.error};
        return nullptr;
    }
    if (existing_descriptor >= 0 && !copy_owner_and_mode(existing_descriptor, temporary.descriptor)) {
        drop_temporary(temporary);
        failure = {OutputRefusal::cannot_open, EPERM};
        return nullptr;
    }
    auto file = std::unique_ptr<OutputFile>(
        new OutputFile(path, temporary.descriptor, temporary.path, line_ends, ExistingTarget::replace));
    file->target_ = target;
    return file;
}

// A target that must not exist: always through a temporary file, whose final
// rename refuses a name that has appeared meanwhile. Nothing that exists is
// written to, so no input can be reached by it.
std::unique_ptr<OutputFile> OutputFile::open_new(const std::string& path, OutputOpenFailure& failure,
                                                 LineEnds line_ends, PathKind kind) {
    // A name that cannot be looked up (too long, in a directory that cannot
    // be searched) is tried all the same: making the temporary file or the
    // final rename gives the reason.
    if (kind != PathKind::missing && kind != PathKind::unknown) {
        failure = {OutputRefusal::existing_target, 0};
        return nullptr;
    }
    TemporaryFile temporary = create_temporary_beside(path);
    if (!temporary.ok()) {
        failure = {OutputRefusal::cannot_open, temporary.error};
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(
        new OutputFile(path, temporary.descriptor, temporary.path, line_ends, ExistingTarget::keep));
}

int OutputFile::finish() {
    if (done_) return 0;
    done_ = true;
    int error = stream_->close() ? 0 : stream_->error_code();
    const int close_error = close_descriptor(descriptor_);
    descriptor_ = -1;
    if (error == 0) error = close_error;
    if (temporary_path_.empty()) return error;
    if (error != 0) {
        remove_file(temporary_path_);
        forget_on_signal(temporary_path_);
        return error;
    }
    if (existing_ == ExistingTarget::keep) {
        error = rename_without_replacing(temporary_path_, path_);
        if (error != 0) remove_file(temporary_path_);
        forget_on_signal(temporary_path_);
        return error;
    }
    if (rename_over(temporary_path_, target_) == 0) {
        forget_on_signal(temporary_path_);
        return 0;
    }
    // The directory lets us make files but not replace this one (a sticky
    // shared directory): the bytes go into the target in place, if all of
    // them can.
    const CopyInto copied = copy_into(temporary_path_, target_);
    older_ = copied.older;
    remove_file(temporary_path_);
    forget_on_signal(temporary_path_);
    return copied.error;
}

void OutputFile::abandon() {
    if (done_) return;
    done_ = true;
    stream_->close();
    close_descriptor(descriptor_);
    descriptor_ = -1;
    if (!temporary_path_.empty()) {
        remove_file(temporary_path_);
        forget_on_signal(temporary_path_);
    }
}

std::string OutputFile::failure_text(int error) const {
    std::string text = error_text(error);
    switch (older_) {
        case CopyInto::Older::kept:
            text += "; the older content of " + path_ + " is kept as it was";
            break;
        case CopyInto::Older::restored:
            text += "; the older content of " + path_ + " was put back";
            break;
        case CopyInto::Older::emptied:
            text += "; " + path_ + " is left empty";
            break;
        case CopyInto::Older::replaced:
            break;
    }
    return text;
}

std::string describe_output_failure(const std::string& path, const OutputOpenFailure& failure) {
    switch (failure.refusal) {
        case OutputRefusal::cannot_open:
            return "cannot open " + path + " for writing: " + error_text(failure.error);
        case OutputRefusal::is_input:
            return path + ": input file is output file; name another file for the output";
        case OutputRefusal::existing_trap_file:
            return path +
                   " is a trap file (its name ends in .trp) and is never replaced; qmxtrap reads one trap file "
                   "per run, so report on several like this: for f in *.trp; do qmxtrap \"$f\" \"$f.txt\"; done";
        case OutputRefusal::existing_symbol_file:
            return path +
                   " is a symbol file (its name ends in .dbg) and is never replaced; name another file for "
                   "the output";
        case OutputRefusal::symbol_file:
            return path +
                   " is a symbol file of the symbol directory and is never replaced; name another file for "
                   "the output";
        case OutputRefusal::existing_target:
            return path + " exists and is kept; --force replaces it";
        case OutputRefusal::none:
            break;
    }
    return "";
}

}  // namespace qmx
