// The images of the symbol files for every file of a batch: a symbol file
// found and made into an image once is not read again during the batch,
// whichever file's run asks for it next, on whichever thread.
//
// Keyed by the path the file was found and opened by (the name its directory
// holds): the finding itself stays each run's own, so that a file missing
// for one run is looked for again by the next, as in single runs, and each
// run keeps its own slots, relocation and messages. Only images are kept: a
// file whose image could not be made (a read failure, no memory) is tried
// again by the next run that asks for it, as a single run would. A symbol
// file that changes during the batch is not read again: the runs after go on
// with the image made first.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "symbols/symbol_image_source.h"

namespace qmx {

// The images are read into memory, not mapped: a batch runs long, and a
// symbol file replaced in place meanwhile must not end it (a mapped file cut
// under the tool raises SIGBUS). A store's files are the exception: their
// store replaces them by a rename alone, which leaves a mapping whole, so
// they are had as replaced_whole_reading() says (mapped, but on Windows),
// which spares the copy of every byte of the five releases' files a batch
// over a store may read.
class SharedSymbolImages final : public SymbolImageSource {
public:
    explicit SharedSymbolImages(ImageReading reading = ImageReading::read_into_memory) : reading_(reading) {}

    // Safe for any number of threads at once. Two runs that ask for one path
    // at once wait for one image; runs asking for other paths go on.
    ImageLoad load(const FoundSymbolFile& found) const override;

    // How many images were made from files (for the tests).
    std::size_t images_made() const;

private:
    struct Entry {
        std::mutex making;  // held while the image of this path is made
        std::shared_ptr<const SymbolImage> image;
        std::optional<std::uint32_t> reported_size;
    };

    ImageReading reading_;
    mutable std::mutex mutex_;  // guards entries_ and made_
    mutable std::map<std::string, std::shared_ptr<Entry>> entries_;
    mutable std::size_t made_ = 0;
};

}  // namespace qmx
