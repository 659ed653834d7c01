#include "store_cli/stored_symbol_files.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "jobs/job_runner.h"
#include "platform/file_image.h"
#include "symbols/module_table.h"

namespace qmx::store {

std::shared_ptr<const SymbolImage> StoredSymbolImages::find(const std::string& sha) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_sha_.find(sha);
    if (found == by_sha_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
}

void StoredSymbolImages::keep(const std::string& sha, std::shared_ptr<const SymbolImage> image) {
    if (!image) return;
    const std::uint64_t size = image->bytes().size();
    if (size > limit_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (by_sha_.contains(sha)) return;
    order_.emplace_front(sha, std::move(image));
    by_sha_.emplace(sha, order_.begin());
    bytes_ += size;
    ++kept_;
    while (bytes_ > limit_) {
        const Entry& last = order_.back();
        bytes_ -= last.second->bytes().size();
        by_sha_.erase(last.first);
        order_.pop_back();
    }
}

std::size_t StoredSymbolImages::images_kept() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

std::uint64_t StoredSymbolImages::bytes_kept() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

StoredSymbolImages& process_stored_symbol_images() {
    static StoredSymbolImages images;
    return images;
}

namespace {

// A file whose image is to be made: its bytes read back, then its image.
struct ReadBack {
    const StoredTrap::Symbol* symbol = nullptr;
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const SymbolImage> image;
};

// The bytes of a stored symbol file, whole; none when the store has none
// for it, or they cannot be held (an image addresses at most 4 GiB).
std::optional<std::vector<std::uint8_t>> read_symbol_blob(CrashStore& store, const StoredTrap::Symbol& symbol) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint8_t> bytes;
    bool fits = true;
    try {
        bytes.reserve(static_cast<std::size_t>(std::min(symbol.size, MOST)));
        const bool found = store.read_blob(symbol.sha, [&](std::span<const std::uint8_t> piece) {
            if (!fits || piece.size() > MOST - bytes.size()) {
                fits = false;
                return;
            }
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        });
        if (!found || !fits) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

bool gather_stored_symbol_files(CrashStore& store, const StoredTrap& trap, StoredSymbolImages& images, unsigned threads,
                                MemorySymbolFiles& files, std::string& error) {
    std::vector<ReadBack> files_read;
    for (const StoredTrap::Symbol& symbol : trap.symbols) {
        // A name with a separator was never a file of the directory.
        if (!MemorySymbolFiles::can_hold(symbol.name)) continue;
        ReadBack file;
        file.symbol = &symbol;
        file.image = images.find(symbol.sha);
        if (!file.image) {
            std::optional<std::vector<std::uint8_t>> bytes = read_symbol_blob(store, symbol);
            if (!bytes) {
                error = store.name() + ": the symbol file " + symbol.name + " cannot be read back";
                return false;
            }
            file.bytes = std::move(*bytes);
        }
        files_read.push_back(std::move(file));
    }
    // The anchor is the one the slot of the module the file is named for
    // will look up: a slot that asks for another walks the image for it.
    run_jobs(files_read.size(), threads, [&](std::size_t i) {
        ReadBack& file = files_read[i];
        if (file.image) return;
        try {
            file.image = std::make_shared<const SymbolImage>(FileImage(std::move(file.bytes)),
                                                             anchor_of_symbol_file(file.symbol->name));
        } catch (const std::bad_alloc&) {
            file.image.reset();  // told below
        }
    });
    for (ReadBack& file : files_read) {
        if (!file.image) {
            error = store.name() + ": the symbol file " + file.symbol->name + " cannot be read back: out of memory";
            return false;
        }
        images.keep(file.symbol->sha, file.image);
        files.add(file.symbol->name, file.image);
    }
    return true;
}

}  // namespace qmx::store
