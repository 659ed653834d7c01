// Every call of the analysis into symbol loading, relocation and address
// resolution goes through here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/record.h"
#include "symbols/directory_listing_cache.h"
#include "symbols/module_table.h"
#include "symbols/symbol_file_provider.h"
#include "symbols/symbol_file_locator.h"
#include "symbols/symbol_image_source.h"
#include "symbols/symbol_loader.h"

namespace qmx {

// The module table of one run with the symbol directory it loads from, the
// listings of that directory kept for the run, where its files are found
// (the file system, or files held in memory under its names) and where the
// images of its files come from.
//
// One access is used by one thread at a time; it starts threads of its own
// only within prepare(). The image source and the provider of the files may
// be shared by accesses on several threads (a cache of images, a stored
// trap's files): they must be safe for that, and outlive the access.
class SymbolAccess {
public:
    // The listings of the directory are `listings` when given (made through
    // the same provider, kept by the caller for the run), else its own.
    SymbolAccess(ModuleTable& table, std::string symbol_directory,
                 const SymbolImageSource& images = file_image_source(), unsigned thread_count = 1,
                 const SymbolFileProvider& files = directory_symbol_files(), DirectoryListingCache* listings = nullptr)
        : table_(table),
          symbol_directory_(std::move(symbol_directory)),
          own_listings_(files),
          listings_(listings != nullptr ? *listings : own_listings_),
          images_(images),
          thread_count_(thread_count) {}

    // Stores to look in before the directory; their lines (why a store gave
    // no file) go to `say`. Without a locator only the directory is used.
    void use_stores(const SymbolFileLocator* locator, std::function<void(const std::string&)> say) {
        locator_ = locator;
        say_ = std::move(say);
    }

    // One slot's query of the stores.
    struct SlotQuery {
        std::size_t slot = 0;
        SymbolFileQuery query;
    };
    // Asks the stores, together, for the files of the slots that hold none
    // yet and have none found; a file found is the one load() and prepare()
    // take for the slot from then on.
    void locate(std::span<const SlotQuery> queries);
    SymbolAccess(const SymbolAccess&) = delete;
    SymbolAccess& operator=(const SymbolAccess&) = delete;

    // Loads ahead, on up to thread_count threads, the symbol files that the
    // requests (the module list's, in its order) will ask load() for: see
    // prepare_symbol_files(). Changes no result of load().
    void prepare(std::span<const SymbolFileRequest> requests);

    // Makes sure the slot's symbol file is loaded (module_name + ".dbg").
    // For a slot loaded before, the path is the one it was loaded from.
    SymbolLoadResult load(std::size_t slot, std::string_view module_name);
    // Relocates a loaded slot: by its anchor, or (none) at the executable's
    // fixed base. False, changing nothing, when the slot holds no image.
    bool relocate(std::size_t slot, std::optional<std::string_view> anchor_name, std::uint32_t anchor_address);

    const ModuleRecord& slot(std::size_t index) const { return table_.slots[index]; }
    const ModuleTable& table() const { return table_; }
    const std::string& symbol_directory() const { return symbol_directory_; }

    // The name of the module in a slot: its row's module_name, or for
    // EXE_SLOT the executable name its symbol file was loaded under.
    std::string_view slot_name(std::size_t slot) const;

private:
    SymbolLoading loading() { return {symbol_directory_, listings_, images_, thread_count_}; }

    ModuleTable& table_;
    std::string symbol_directory_;
    DirectoryListingCache own_listings_;
    DirectoryListingCache& listings_;
    const SymbolImageSource& images_;
    unsigned thread_count_;
    std::string executable_name_;
    std::array<std::string, SLOT_COUNT> loaded_from_;
    std::array<SymbolFileSource, SLOT_COUNT> loaded_source_;
    const SymbolFileLocator* locator_ = nullptr;
    std::function<void(const std::string&)> say_;
    std::array<std::optional<LocatedSymbolFile>, SLOT_COUNT> located_;
};

// The address with the symbols that name it; slot names come from `names`
// when given.
ResolvedAddress resolve(const ModuleTable& table, std::uint32_t address, const SymbolAccess* names = nullptr);

}  // namespace qmx
