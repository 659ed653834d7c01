// What turns a symbol file, found and opened, into its image: the seam where
// the loader asks for images, so that a cache shared by several runs can
// stand in front of the file reading.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_image.h"
#include "symbols/symbol_image.h"

namespace qmx {

// A symbol file as the loader found it.
struct FoundSymbolFile {
    std::string path;  // the path it was opened by (the name its directory holds)
    OpenFile file;
    // The anchor its slot will be relocated by, when known; the image looks
    // it up while it builds its index.
    std::optional<std::string_view> expected_anchor;
    // The file's image, when it was found made already (a file held in
    // memory, not on disk: `file` is then not open): the loader adopts it
    // and asks no image source.
    std::shared_ptr<const SymbolImage> image = nullptr;
    // A store's file (one its store replaces whole by a rename alone, never
    // in place): had as replaced_whole_reading() says, whatever reading the
    // source was made with.
    bool replaced_whole = false;
};

// The image, or why there is none: the failure's stage and code, and the
// size the system reported (its low 32 bits) once the file got that far.
struct ImageLoad {
    std::shared_ptr<const SymbolImage> image;
    FileFailure failure;
    std::optional<std::uint32_t> reported_size;
};

class SymbolImageSource {
public:
    virtual ~SymbolImageSource() = default;
    // Called by the loader's worker threads, several at once: an
    // implementation must be safe for that. The file is closed by the caller
    // afterwards; an image stays valid without it.
    virtual ImageLoad load(const FoundSymbolFile& found) const = 0;
};

// The plain source: every call maps (or reads) the file whole and indexes it;
// `reading` says whether a regular file is mapped or read into memory (a
// mode that runs long, where files may be replaced in place under it, reads;
// a store's file is had as replaced_whole_reading() says).
// A file of 4 GiB or more is refused at the memory stage: its records could
// not be addressed by the 32-bit offsets of the index, and cutting it to its
// low 32 bits of size would read another file than the one on disk.
const SymbolImageSource& file_image_source(ImageReading reading = ImageReading::map);

}  // namespace qmx
