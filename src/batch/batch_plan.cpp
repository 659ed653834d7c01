/*
 * Settles the fate of each input before any runs. A first pass records names, duplicates and the
 * identities of the files the batch reads. Once that guarded set is sorted, a second pass looks at
 * each file's output paths and leaves it to run, refuses it or skips it. The result rests on what
 * the disk holds at planning time.
 */
#include "batch/batch_plan.h"

#include <algorithm>
#include <map>

#include "batch/output_names.h"
#include "platform/file_access.h"

namespace qmx {

std::string output_path(const std::string& output_directory, const std::string& file_name) {
    // An empty directory yields the bare name; "out" and "out/" both give "out/a.txt" for "a.txt".
    if (output_directory.empty()) return file_name;
    const char last = output_directory.back();
    return output_directory + (last == '/' || last == '\\' ? "" : "/") + file_name;
}

std::vector<std::string> planned_outputs(const BatchPlan& plan, const FileSummary& file) {
    std::vector<std::string> paths{output_path(plan.output_directory, file.name + REPORT_EXTENSION),
                                   output_path(plan.output_directory, file.name + STANDARD_OUTPUT_EXTENSION)};
    if (plan.json) paths.push_back(output_path(plan.output_directory, file.name + JSON_EXTENSION));
    return paths;
}

namespace {

// Refuses or skips the file for the first of its outputs that would replace
// what it must not.
void decide(const BatchPlan& plan, FileSummary& file) {
    // This loop ends before existence is looked at, so a guarded JSON path gives refused even when
    // the report merely exists, and --force does not lift it. The binary search needs plan.guarded
    // sorted.
    for (const std::string& path : planned_outputs(plan, file)) {
        const std::optional<FileIdentity> identity = file_identity(path);
        if (identity && std::binary_search(plan.guarded.begin(), plan.guarded.end(), *identity)) {
            file.state = InputState::refused;
            file.reason = path + " is a file this batch reads, and is never replaced";
            return;
        }
    }
    if (plan.force) return;
    for (const std::string& path : planned_outputs(plan, file)) {
        // A name that cannot even be looked up (too long) is left to the
        // run, which says why it cannot be written.
        const PathKind kind = kind_of_path(path);
        if (kind != PathKind::missing && kind != PathKind::unknown) {
            file.state = InputState::skipped;
            file.reason = path + " exists and is kept (--force replaces it)";
            return;
        }
    }
}

}  // namespace

BatchPlan plan_batch(const std::string& output_directory, std::span<const std::string> inputs, bool json, bool force,
                     std::span<const FileIdentity> more_guarded) {
    BatchPlan plan;
    plan.output_directory = output_directory;
    plan.json = json;
    plan.force = force;
    const std::vector<std::string> names = output_names(inputs);
    std::map<FileIdentity, std::size_t> first_of_file;
    plan.guarded.assign(more_guarded.begin(), more_guarded.end());
    plan.files.resize(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        FileSummary& file = plan.files[i];
        file.index = i;
        file.input = inputs[i];
        file.name = names[i];
        // An input with no identity is neither guarded nor matched as a duplicate, but stays in
        // the plan.
        if (const std::optional<FileIdentity> identity = file_identity(inputs[i])) {
            const auto [first, inserted] = first_of_file.try_emplace(*identity, i);
            // For inputs a, b, a the third gets duplicate_of 0; its state is not changed by that.
            if (!inserted) file.duplicate_of = first->second;
            plan.guarded.push_back(*identity);
        }
    }
    std::sort(plan.guarded.begin(), plan.guarded.end());
    plan.guarded.erase(std::unique(plan.guarded.begin(), plan.guarded.end()), plan.guarded.end());
    // This needs the full guarded set, since an early file's output may be a later input.
    for (FileSummary& file : plan.files) decide(plan, file);
    return plan;
}

}  // namespace qmx
