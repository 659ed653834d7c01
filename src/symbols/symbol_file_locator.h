// Where a slot's symbol file may come from before the symbol directory: a
// store of symbol files keyed by the module's time stamp or by the release.
// The loader asks through this seam, so that the analysis needs to know
// nothing of stores, caches or HTTP.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qmx {

// Where a slot's file came from: the symbol directory, or a store (as its
// option named it) by the module's time stamp (key) or by the release.
struct SymbolFileSource {
    enum class Kind { directory, store_key, store_release };
    Kind kind = Kind::directory;
    std::string store;  // the store as given; empty for the directory
    std::string name;   // the key (YYYYMMDDTHHMMZ) or the release (4 hex digits)
    bool operator==(const SymbolFileSource&) const = default;
};

// One slot's request: the module's name, its time stamp (a FILETIME as one
// number; none for the executable, or a module stamped 0) and the trap's
// release.
struct SymbolFileQuery {
    std::string_view module_name;
    std::optional<std::uint64_t> stamp;
    std::uint16_t release = 0;
};

// A file a store holds for a query: a local path (in a local store or in the
// cache of an HTTP store) whose own time stamp has been checked.
struct LocatedSymbolFile {
    std::string path;
    SymbolFileSource source;
};

class SymbolFileLocator {
public:
    virtual ~SymbolFileLocator() = default;
    // The files for a record's queries, one answer per query (none: look in
    // the directory), found together (fetches in parallel). Why a store
    // could not give a file goes to `say`, one line each, never to the
    // report. Safe for several threads at once.
    virtual std::vector<std::optional<LocatedSymbolFile>> locate(
        std::span<const SymbolFileQuery> queries, const std::function<void(const std::string&)>& say) const = 0;
};

}  // namespace qmx
