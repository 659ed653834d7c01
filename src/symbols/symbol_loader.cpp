#include "symbols/symbol_loader.h"

#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "jobs/job_runner.h"
#include "platform/file_image.h"
#include "symbols/symbol_file_finder.h"

namespace qmx {

namespace {

// The path exactly as it is printed: directory, module name, ".dbg". The
// platform layer takes backslashes as separators; the finder finds the file
// whatever the letter case of its name. No length limit is imposed here: a
// path too long for the platform fails to open, and its error code is printed.
std::string symbol_file_path(std::string_view symbol_directory, std::string_view module_name) {
    std::string path;
    path.reserve(symbol_directory.size() + module_name.size() + 4);
    path.append(symbol_directory).append(module_name).append(".dbg");
    return path;
}

// What a failed step of finding or loading a file comes to.
SymbolLoadResult failed_load(std::string path, const FileFailure& failure) {
    SymbolLoadResult result;
    result.path = std::move(path);
    switch (failure.stage) {
        case FileFailureStage::open:
            result.outcome = SymbolLoadResult::Outcome::cannot_open;
            result.error_code = failure.code;
            break;
        case FileFailureStage::memory:
            result.outcome = SymbolLoadResult::Outcome::no_memory;
            break;
        case FileFailureStage::read:
            result.outcome = SymbolLoadResult::Outcome::cannot_read;
            result.error_code = failure.code;
            break;
    }
    return result;
}

// The source's answer, also where memory runs out on the way to it; a file
// found with its image made needs no source.
ImageLoad load_image(const SymbolImageSource& images, const FoundSymbolFile& found) {
    if (found.image) {
        ImageLoad made;
        made.image = found.image;
        return made;
    }
    try {
        return images.load(found);
    } catch (const std::bad_alloc&) {
        ImageLoad failed;
        failed.failure = FileFailure{FileFailureStage::memory, 0, false};
        return failed;
    }
}

// A slot whose file could not be had keeps the size the system reported, as
// after a failed allocation or read.
void keep_reported_size(ModuleRecord& record, const std::optional<std::uint32_t>& reported_size) {
    if (reported_size) record.image_size = *reported_size;
}

}  // namespace

std::optional<std::string_view> slot_anchor(std::size_t slot) {
    if (const ModuleRow* row = module_row(static_cast<std::uint32_t>(slot))) return row->anchor_name;
    return std::nullopt;
}

namespace {

// The request for the slot by this path; a store's file (`exact`) is opened
// by its own name alone.
SymbolLoadResult try_load_path(ModuleTable& table, const SymbolLoading& loading, std::string path, std::size_t slot,
                               bool exact) {
    SymbolLoadResult result;
    if (slot >= SLOT_COUNT) return result;
    ModuleRecord& record = table.slots[slot];
    if (record.loaded) {
        // The first request for a slot that prepare_symbol_files() loaded is
        // the one that loaded it, as when it is loaded at the request.
        if (std::optional<std::string> prepared = std::exchange(record.prepared_path, std::nullopt);
            prepared && *prepared == path) {
            result.outcome = SymbolLoadResult::Outcome::loaded;
            result.path = std::move(*prepared);
        }
        return result;
    }

    if (std::optional<PreparedFailure> prepared = std::exchange(record.prepared_failure, std::nullopt);
        prepared && prepared->path == path) {
        keep_reported_size(record, prepared->image_size);
        return failed_load(std::move(path), prepared->failure);
    }
    FileFailure failure;
    std::optional<FoundSymbolFile> found;
    if (exact) {
        found = loading.listings.files().open(path, failure);
    } else {
        found = find_symbol_file(path, loading.listings, failure);
    }
    if (!found) return failed_load(std::move(path), failure);
    found->expected_anchor = slot_anchor(slot);
    found->replaced_whole = exact;
    const ImageLoad load = load_image(loading.images, *found);
    if (!load.image) {
        keep_reported_size(record, load.reported_size);
        return failed_load(std::move(path), load.failure);
    }
    adopt_image(record, load.image);
    result.outcome = SymbolLoadResult::Outcome::loaded;
    result.path = std::move(path);
    return result;
}

}  // namespace

SymbolLoadResult try_load_symbol_file(ModuleTable& table, const SymbolLoading& loading, std::string_view module_name,
                                      std::size_t slot) {
    return try_load_path(table, loading, symbol_file_path(loading.symbol_directory, module_name), slot, false);
}

SymbolLoadResult try_load_symbol_file_at(ModuleTable& table, const SymbolLoading& loading, std::string_view path,
                                         std::size_t slot) {
    return try_load_path(table, loading, std::string(path), slot, true);
}

SymbolLoadResult try_load_symbol_file(ModuleTable& table, std::string_view symbol_directory,
                                      std::string_view module_name, std::size_t slot) {
    DirectoryListingCache listings;
    const SymbolLoading loading{symbol_directory, listings, file_image_source(), 1};
    return try_load_symbol_file(table, loading, module_name, slot);
}

std::string symbol_load_message(const SymbolLoadResult& result) {
    char code[24];
    std::snprintf(code, sizeof code, "%ld", result.error_code);
    switch (result.outcome) {
        case SymbolLoadResult::Outcome::cannot_open:
            return "Can't open " + result.path + " rc = " + code + "\n";
        case SymbolLoadResult::Outcome::no_memory:
            return "Can't get memory to read " + result.path + " \n";
        case SymbolLoadResult::Outcome::cannot_read:
            return "Can't read " + result.path + " rc = " + code + " \n";
        case SymbolLoadResult::Outcome::already_loaded:
        case SymbolLoadResult::Outcome::loaded:
            break;
    }
    return {};
}

void load_symbol_file(ModuleTable& table, const SymbolLoading& loading, std::string_view module_name, std::size_t slot,
                      OutputStream& report) {
    const SymbolLoadResult result = try_load_symbol_file(table, loading, module_name, slot);
    if (result.failed()) report.write(symbol_load_message(result));
}

void load_symbol_file(ModuleTable& table, std::string_view symbol_directory, std::string_view module_name,
                      std::size_t slot, OutputStream& report) {
    const SymbolLoadResult result = try_load_symbol_file(table, symbol_directory, module_name, slot);
    if (result.failed()) report.write(symbol_load_message(result));
}

namespace {

// A file being prepared for its slot.
struct PreparedLoad {
    std::size_t slot = 0;
    std::string path;
    FoundSymbolFile found;
    ImageLoad result;
};

void load_prepared(const SymbolImageSource& images, PreparedLoad& load) {
    load.result = load_image(images, load.found);
    load.found.file = OpenFile();  // closed at once; a mapping outlives it
}

void settle_prepared(ModuleRecord& record, PreparedLoad& load) {
    if (load.result.image) {
        adopt_image(record, std::move(load.result.image));
        record.prepared_path = std::move(load.path);
    } else {
        record.prepared_failure = PreparedFailure{std::move(load.path), load.result.failure, load.result.reported_size};
    }
}

}  // namespace

void prepare_symbol_files(ModuleTable& table, const SymbolLoading& loading,
                          std::span<const SymbolFileRequest> requests) {
    // What was kept from an earlier list is for requests that never came.
    for (ModuleRecord& record : table.slots) {
        record.prepared_failure.reset();
        record.prepared_path.reset();
    }

    // The files of the exact names are opened first, and their loading
    // starts at once; the names that need the directory's listing (which can
    // take long in a crowded directory) are looked up meanwhile, and their
    // files loaded after.
    std::vector<PreparedLoad> exact;
    std::vector<PreparedLoad> missing;  // found nothing yet; `found` unused
    std::vector<FileFailure> missing_failure;
    std::array<bool, SLOT_COUNT> asked{};
    for (const SymbolFileRequest& request : requests) {
        if (request.slot >= SLOT_COUNT || asked[request.slot]) continue;
        asked[request.slot] = true;
        ModuleRecord& record = table.slots[request.slot];
        if (record.loaded) continue;
        PreparedLoad load;
        load.slot = request.slot;
        load.path = request.path.empty() ? symbol_file_path(loading.symbol_directory, request.module_name)
                                         : std::string(request.path);
        FileFailure failure;
        std::optional<FoundSymbolFile> found = loading.listings.files().open(load.path, failure);
        load.found.expected_anchor = slot_anchor(request.slot);
        if (found) {
            found->expected_anchor = load.found.expected_anchor;
            found->replaced_whole = !request.path.empty();
            load.found = std::move(*found);
            exact.push_back(std::move(load));
        } else if (failure.missing && request.path.empty()) {
            missing.push_back(std::move(load));
            missing_failure.push_back(failure);
        } else {
            record.prepared_failure = PreparedFailure{std::move(load.path), failure, std::nullopt};
        }
    }

    // Each job touches its own element alone; the source is safe for
    // several threads at once; the listings are the calling thread's alone.
    const SymbolImageSource& images = loading.images;
    BackgroundJobs exact_loads(exact.size(), loading.thread_count,
                               [&exact, &images](std::size_t i) { load_prepared(images, exact[i]); });
    std::vector<PreparedLoad> variants;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        PreparedLoad& load = missing[i];
        FileFailure failure = missing_failure[i];
        if (std::optional<FoundSymbolFile> found = find_case_variant_file(load.path, loading.listings, failure)) {
            found->expected_anchor = load.found.expected_anchor;
            load.found = std::move(*found);
            variants.push_back(std::move(load));
        } else {
            table.slots[load.slot].prepared_failure = PreparedFailure{std::move(load.path), failure, std::nullopt};
        }
    }
    exact_loads.wait();
    run_jobs(variants.size(), loading.thread_count,
             [&variants, &images](std::size_t i) { load_prepared(images, variants[i]); });

    for (PreparedLoad& load : exact) settle_prepared(table.slots[load.slot], load);
    for (PreparedLoad& load : variants) settle_prepared(table.slots[load.slot], load);
}

void adopt_image(ModuleRecord& record, std::vector<std::uint8_t> image,
                 std::optional<std::string_view> expected_anchor) {
    adopt_image(record, std::make_shared<const SymbolImage>(FileImage(std::move(image)), expected_anchor));
}

void adopt_image(ModuleRecord& record, std::shared_ptr<const SymbolImage> image) {
    record.image_size = static_cast<std::uint32_t>(image->bytes().size());
    record.image = SlotImage(std::move(image));
    record.anchor_answer.reset();
    record.loaded = true;
}

}  // namespace qmx
