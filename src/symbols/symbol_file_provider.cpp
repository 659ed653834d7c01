/*
 * Answers file opens, listings and stamps straight from the file system, through one stateless
 * object that callers of directory_symbol_files() share by reference.
 */
#include "symbols/symbol_file_provider.h"

#include <string>
#include <utility>

namespace qmx {

namespace {

class DirectorySymbolFiles final : public SymbolFileProvider {
public:
    std::optional<FoundSymbolFile> open(std::string_view path, FileFailure& failure) const override {
        std::optional<OpenFile> file = open_symbol_file(path, failure);
        if (!file) return std::nullopt;
        // The image stays null and the anchor unset: the caller sets the anchor, and an image
        // source must still make the image from the open file.
        FoundSymbolFile found;
        found.path = std::string(path);
        found.file = std::move(*file);
        return found;
    }
    std::optional<DirectoryListing> list(std::string_view directory) const override {
        return list_directory(directory);
    }
    std::optional<DirectoryStamp> stamp(std::string_view directory) const override {
        return directory_stamp(directory);
    }
};

}  // namespace

const SymbolFileProvider& directory_symbol_files() {
    static const DirectorySymbolFiles files;
    return files;
}

}  // namespace qmx
