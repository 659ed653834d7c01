// Loading a module's symbol file whole into its slot.
//
// A slot's image is a shared, unchangeable SymbolImage (the file mapped or
// read, and its index); the steps are:
//   1. find: the path is symbol directory + module name + ".dbg"; the file
//      of that exact name is opened, else one whose name differs in letter
//      case alone (the DirectoryListingCache of the run or analysis), both
//      through the listing cache's SymbolFileProvider (the file system,
//      unless the run finds its files elsewhere) - on the calling thread;
//   2. load: a SymbolImageSource turns the open file into an image - on a
//      worker thread when a module list's files are prepared together; a
//      file found with its image made (held in memory) needs none;
//   3. adopt or give the failure: on the calling thread, in the order of the
//      requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"
#include "symbols/directory_listing_cache.h"
#include "symbols/module_table.h"
#include "symbols/symbol_file_locator.h"
#include "symbols/symbol_image_source.h"

namespace qmx {

// What a run lends the loader.
struct SymbolLoading {
    std::string_view symbol_directory;  // ends in a backslash
    DirectoryListingCache& listings;
    const SymbolImageSource& images;
    unsigned thread_count = 1;  // threads that load a module list's files together; 1: the caller's alone
};

// What a request for a slot's symbol file came to.
struct SymbolLoadResult {
    enum class Outcome {
        already_loaded,  // nothing was touched
        loaded,
        cannot_open,  // "Can't open %s rc = %ld\n"
        no_memory,    // "Can't get memory to read %s \n"
        cannot_read,  // "Can't read %s rc = %ld \n"
    };
    Outcome outcome = Outcome::already_loaded;
    std::string path;         // the path asked for, as it is printed
    long error_code = 0;      // the platform's code, for cannot_open and cannot_read
    SymbolFileSource source;  // where the path came from: the directory or a store

    bool failed() const { return outcome != Outcome::already_loaded && outcome != Outcome::loaded; }
    bool operator==(const SymbolLoadResult&) const = default;
};

// Makes sure the slot's image is loaded from symbol_directory + module_name +
// ".dbg". A loaded slot is never read again. A failure leaves the slot
// unloaded, to be tried again at the next request; a failure that
// prepare_symbol_files() met for this slot and path is given instead of
// trying again, and a slot it loaded gives `loaded` at its first request.
SymbolLoadResult try_load_symbol_file(ModuleTable& table, const SymbolLoading& loading, std::string_view module_name,
                                      std::size_t slot);

// The same for a file of a known path (a store's), opened by that exact
// name alone.
SymbolLoadResult try_load_symbol_file_at(ModuleTable& table, const SymbolLoading& loading, std::string_view path,
                                         std::size_t slot);

// The same with listings of its own, kept for this call alone, and the
// files' own images.
SymbolLoadResult try_load_symbol_file(ModuleTable& table, std::string_view symbol_directory,
                                      std::string_view module_name, std::size_t slot);

// The line a failed load writes to the report ("Can't open ...", "Can't get
// memory to read ...", "Can't read ..."); empty for a load that did not fail.
std::string symbol_load_message(const SymbolLoadResult& result);

// try_load_symbol_file, with the failure's line written to `report`.
void load_symbol_file(ModuleTable& table, const SymbolLoading& loading, std::string_view module_name, std::size_t slot,
                      OutputStream& report);
void load_symbol_file(ModuleTable& table, std::string_view symbol_directory, std::string_view module_name,
                      std::size_t slot, OutputStream& report);

// One request of a module list, in the order the list makes them.
struct SymbolFileRequest {
    std::size_t slot = 0;
    std::string_view module_name;
    // A store's file for the slot: opened by this exact path instead of the
    // directory's; empty for the directory.
    std::string_view path = {};
};

// Loads, ahead of the module list's lines, the symbol files its requests
// will ask for: each unloaded slot once, by its first request, on up to
// loading.thread_count threads. Files are found on the calling thread, in
// request order; the threads map and index them, and share nothing that
// changes. Loaded images are adopted into their slots (the slot's first
// request then gives `loaded`, as if it had loaded it); a failure is kept in its
// slot, to be given by the slot's next try_load_symbol_file() with the same
// path. Writes nothing itself, so the results of the list's requests, and
// every slot afterwards, are the same whatever the number of threads.
void prepare_symbol_files(ModuleTable& table, const SymbolLoading& loading,
                          std::span<const SymbolFileRequest> requests);

// Makes `image`, a whole symbol file, the slot's image for the rest of the run.
// The anchor that the slot's relocation will ask for, when it is known, is
// looked up in the same walk that builds the index.
void adopt_image(ModuleRecord& record, std::vector<std::uint8_t> image,
                 std::optional<std::string_view> expected_anchor = std::nullopt);
void adopt_image(ModuleRecord& record, std::shared_ptr<const SymbolImage> image);

// The anchor a slot is relocated by: its row's; none for EXE_SLOT.
std::optional<std::string_view> slot_anchor(std::size_t slot);

}  // namespace qmx
