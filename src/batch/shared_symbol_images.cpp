/*
 * Finds or adds the path's entry under a short lock on the map, then makes the image under the
 * entry's own lock, so a slow load holds up only the runs that want that path.
 */
#include "batch/shared_symbol_images.h"

namespace qmx {

ImageLoad SharedSymbolImages::load(const FoundSymbolFile& found) const {
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<Entry>& kept = entries_[found.path];
        if (!kept) kept = std::make_shared<Entry>();
        entry = kept;
    }
    const std::lock_guard<std::mutex> making(entry->making);
    if (entry->image) return ImageLoad{entry->image, {}, entry->reported_size};
    ImageLoad load = file_image_source(reading_).load(found);  // a store's file as the source has it
    if (load.image) {
        entry->image = load.image;
        entry->reported_size = load.reported_size;
        // Taken while the entry's lock is held; the reverse order does not occur, so the two
        // cannot deadlock.
        const std::lock_guard<std::mutex> lock(mutex_);
        ++made_;
    }
    return load;
}

std::size_t SharedSymbolImages::images_made() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return made_;
}

}  // namespace qmx
