// Loading a module's symbol file whole into its slot.
//
// A slot's image is a shared, unchangeable SymbolImage (the file mapped or
// read, and its index); the steps are:
//   1. find: the path is symbol directory + module name + ".dbg"; the file
//      of that exact name is opened, else one whose name differs in letter
//      case alone (the run's DirectoryListingCache) - on the main thread;
//   2. load: a SymbolImageSource turns the open file into an image - on a
//      worker thread when a module list's files are prepared together;
//   3. adopt or report: on the main thread, in the order of the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"
#include "symbols/directory_listing_cache.h"
#include "symbols/module_table.h"
#include "symbols/symbol_image_source.h"

namespace qmx {

// What a run lends the loader.
struct SymbolLoading {
    std::string_view symbol_directory;  // ends in a backslash
    DirectoryListingCache& listings;
    const SymbolImageSource& images;
    unsigned thread_count = 1;  // threads that load a module list's files together; 1: the caller's alone
};

// Makes sure the slot's image is loaded from symbol_directory + module_name +
// ".dbg". A loaded slot is never read again. Failures are written to `report`
// ("Can't open ...", "Can't get memory to read ...", "Can't read ...") and
// leave the slot unloaded, to be tried again at the next request; a failure
// that prepare_symbol_files() met for this slot and path is written instead
// of trying again.
void load_symbol_file(ModuleTable& table, const SymbolLoading& loading, std::string_view module_name,
                      std::size_t slot, OutputStream& report);

// The same with listings of its own, kept for this call alone.
void load_symbol_file(ModuleTable& table, std::string_view symbol_directory, std::string_view module_name,
                      std::size_t slot, OutputStream& report);

// One request of a module list, in the order the list makes them.
struct SymbolFileRequest {
    std::size_t slot = 0;
    std::string_view module_name;
};

// Loads, ahead of the module list's lines, the symbol files its requests
// will ask for: each unloaded slot once, by its first request, on up to
// loading.thread_count threads. Files are found on the calling thread, in
// request order; the threads map and index them, and share nothing that
// changes. Loaded images are adopted into their slots (a loaded slot's
// request writes nothing, as before); a failure is kept in its slot, to be
// written by the slot's next load_symbol_file() with the same path. Writes
// nothing itself, so the list's text, and every slot afterwards, are the
// same whatever the number of threads.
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
