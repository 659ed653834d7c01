#include "output/output_file.h"

#include <algorithm>
#include <string_view>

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
    return std::find(guard.inputs.begin(), guard.inputs.end(), facts.identity) != guard.inputs.end();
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
    if (facts && is_guarded(*facts, guard)) {
        close_descriptor(opened.descriptor);
        failure = {OutputRefusal::is_input, 0};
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

OutputFile::OutputFile(std::string path, int descriptor, std::string temporary_path, LineEnds line_ends)
    : path_(std::move(path)),
      descriptor_(descriptor),
      temporary_path_(std::move(temporary_path)),
      stream_(std::make_unique<OutputStream>(descriptor, false)) {
    set_line_ends(descriptor_, line_ends);
}

OutputFile::~OutputFile() {
    if (!done_) abandon();
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, const OutputGuard& guard,
                                             OutputOpenFailure& failure, LineEnds line_ends) {
    failure = {};
    const PathKind kind = kind_of_path(path);
    const OutputRefusal protected_name = protected_name_refusal(path);
    if (protected_name != OutputRefusal::none && kind != PathKind::missing && kind != PathKind::unknown &&
        kind != PathKind::regular) {
        failure = {protected_name, 0};
        return nullptr;
    }

    if (kind == PathKind::missing && names_a_file(path)) {
        // A new file: the temporary file has the mode a new file gets.
        TemporaryFile temporary = create_temporary_beside(path);
        if (temporary.ok()) {
            return std::unique_ptr<OutputFile>(new OutputFile(path, temporary.descriptor, temporary.path, line_ends));
        }
    } else if (kind == PathKind::regular) {
        // Opening the target first shows that it may be written and which
        // file it is, whatever name reaches it.
        const OpenedDescriptor target = open_for_writing(path);
        if (!target.ok()) {
            failure = {OutputRefusal::cannot_open, target.error};
            return nullptr;
        }
        const std::optional<OpenedFileFacts> facts = facts_of_descriptor(target.descriptor);
        if ((facts && is_guarded(*facts, guard)) || protected_name != OutputRefusal::none) {
            close_descriptor(target.descriptor);
            failure = {facts && is_guarded(*facts, guard) ? OutputRefusal::is_input : protected_name, 0};
            return nullptr;
        }
        if (facts && facts->regular && facts->link_count == 1) {
            TemporaryFile temporary = create_temporary_beside(path);
            if (temporary.ok() && copy_owner_and_mode(target.descriptor, temporary.descriptor)) {
                close_descriptor(target.descriptor);
                return std::unique_ptr<OutputFile>(
                    new OutputFile(path, temporary.descriptor, temporary.path, line_ends));
            }
            if (temporary.ok()) drop_temporary(temporary);
        }
        close_descriptor(target.descriptor);
    }
    // A symbolic link, a file of several names, a FIFO or device, or no
    // temporary file to be had: written in place, as a plain open would.
    const int descriptor = open_in_place(path, guard, failure);
    if (descriptor < 0) return nullptr;
    return std::unique_ptr<OutputFile>(new OutputFile(path, descriptor, "", line_ends));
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
    if (rename_over(temporary_path_, path_) == 0) {
        forget_on_signal(temporary_path_);
        return 0;
    }
    // The directory lets us make files but not replace this one (a sticky
    // shared directory): the bytes go into the target in place.
    error = copy_into(temporary_path_, path_);
    remove_file(temporary_path_);
    forget_on_signal(temporary_path_);
    return error;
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
            return path + " is a symbol file (its name ends in .dbg) and is never replaced; name another file for "
                          "the output";
        case OutputRefusal::none:
            break;
    }
    return "";
}

}  // namespace qmx
