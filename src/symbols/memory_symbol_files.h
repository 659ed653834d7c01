// Symbol files held in memory as their images, under the names of one
// directory: what a run over a trap kept in a store finds in place of the
// files of the symbol directory it was added with (the store's copies of the
// files that run used). The loader finds them exactly as in that directory:
//   - a path of the directory (its part up to and including the last
//     separator spelled as the directory) opens the image held under exactly
//     its name; any other name is missing, as a file that does not exist is;
//   - the directory lists the names held, in the order they were added, so
//     that a name asked for in another letter case is found;
//   - a path of any other directory (a symbol store's file) goes to the
//     provider given for the rest (the file system).
// Filled before the run, then only read: runs on several threads may share
// one, and the images outlive it in the slots that adopted them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "symbols/symbol_file_provider.h"
#include "symbols/symbol_image.h"

namespace qmx {

class MemorySymbolFiles final : public SymbolFileProvider {
public:
    // `directory` as the run spells it, with its final backslash; the
    // provider for other paths must outlive this one.
    explicit MemorySymbolFiles(std::string directory, const SymbolFileProvider& elsewhere = directory_symbol_files());

    // Holds a file of the directory. A name that holds a separator could
    // never be asked for, and is not held; a name held already keeps its
    // first image.
    void add(std::string name, std::shared_ptr<const SymbolImage> image);
    // Whether a file of this name can be held: a name with no separator.
    static bool can_hold(std::string_view name);

    const std::string& directory() const { return directory_; }
    std::size_t size() const { return files_.size(); }

    std::optional<FoundSymbolFile> open(std::string_view path, FileFailure& failure) const override;
    std::optional<DirectoryListing> list(std::string_view directory) const override;
    std::optional<DirectoryStamp> stamp(std::string_view directory) const override;

private:
    // The name a path of the directory asks for; none for another directory.
    std::optional<std::string_view> name_in_directory(std::string_view path) const;

    std::string directory_;
    const SymbolFileProvider& elsewhere_;
    std::vector<std::pair<std::string, std::shared_ptr<const SymbolImage>>> files_;  // in the order added
};

}  // namespace qmx
