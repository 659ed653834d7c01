// Where a run's symbol files are found: the opens the loader makes and the
// directory listings it looks a name up in (to find it in another letter
// case). The file system is the usual form; a run over a trap kept in a
// store finds the store's copies of its symbol files, held in memory, under
// the names of the symbol directory it was added with, and so loads them and
// writes every line exactly as a run over that directory does. Paths follow
// Windows rules: a backslash is a directory separator.
#pragma once

#include <optional>
#include <string_view>

#include "platform/directory_listing.h"
#include "platform/file_image.h"
#include "symbols/symbol_image_source.h"

namespace qmx {

// Called on the thread of the run that uses it (its loads and listings);
// one provider may serve runs on several threads at once, and must then be
// safe for that.
class SymbolFileProvider {
public:
    virtual ~SymbolFileProvider() = default;

    // The file of exactly this path (no other letter case), opened or with
    // its image made already; none, with the failure, when it cannot be had
    // (`missing` when no file has the name). The found file's anchor is left
    // for the caller to set.
    virtual std::optional<FoundSymbolFile> open(std::string_view path, FileFailure& failure) const = 0;

    // Every name the directory (as a path's part up to and including its
    // last separator spells it) holds, in listing order, with its stamp;
    // none when it cannot be listed.
    virtual std::optional<DirectoryListing> list(std::string_view directory) const = 0;

    // The directory's stamp as it is now; none when it cannot be had.
    virtual std::optional<DirectoryStamp> stamp(std::string_view directory) const = 0;
};

// The file system: open_symbol_file(), list_directory(), directory_stamp().
// It holds nothing, and serves any number of threads at once.
const SymbolFileProvider& directory_symbol_files();

}  // namespace qmx
