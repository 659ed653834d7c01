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

std::shared_ptr<const SymbolImage> StoredSymbolImages::find_or_claim(const std::string& sha, bool& mine) {
    const std::lock_guard<std::mutex> lock(mutex_);
    mine = false;
    if (const auto found = by_sha_.find(sha); found != by_sha_.end()) {
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }
    mine = claimed_.insert(sha).second;
    return nullptr;
}

void StoredSymbolImages::give_up(const std::string& sha) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        claimed_.erase(sha);
    }
    claim_ended_.notify_all();
}

std::shared_ptr<const SymbolImage> StoredSymbolImages::wait(const std::string& sha) const {
    std::unique_lock<std::mutex> lock(mutex_);
    claim_ended_.wait(lock, [&] { return !claimed_.contains(sha); });
    const auto found = by_sha_.find(sha);
    return found != by_sha_.end() ? found->second->second : nullptr;
}

void StoredSymbolImages::keep(const std::string& sha, std::shared_ptr<const SymbolImage> image) {
    // Whatever becomes of it, a claim on it ends here.
    struct EndClaim {
        StoredSymbolImages& images;
        const std::string& sha;
        ~EndClaim() { images.give_up(sha); }
    } end_claim{*this, sha};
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
    bool claimed = false;         // made here, and kept
    bool made_elsewhere = false;  // by the thread that claimed it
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
    // The files this call claimed (it makes their images) and those another
    // thread makes: waited for once this call holds no claim, so that no
    // two threads wait for each other.
    std::vector<std::string> claims;
    const auto give_up_claims = [&] {
        for (const std::string& sha : claims) images.give_up(sha);
    };
    for (const StoredTrap::Symbol& symbol : trap.symbols) {
        // A name with a separator was never a file of the directory.
        if (!MemorySymbolFiles::can_hold(symbol.name)) continue;
        ReadBack file;
        file.symbol = &symbol;
        bool mine = false;
        file.image = images.find_or_claim(symbol.sha, mine);
        if (mine) {
            claims.push_back(symbol.sha);
            file.claimed = true;
        } else if (!file.image) {
            file.made_elsewhere = true;
            files_read.push_back(std::move(file));
            continue;
        }
        if (!file.image) {
            std::optional<std::vector<std::uint8_t>> bytes;
            try {
                bytes = read_symbol_blob(store, symbol);
            } catch (...) {
                give_up_claims();
                throw;
            }
            if (!bytes) {
                give_up_claims();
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
        if (file.image || file.made_elsewhere) return;
        try {
            file.image = std::make_shared<const SymbolImage>(FileImage(std::move(file.bytes)),
                                                             anchor_of_symbol_file(file.symbol->name));
        } catch (const std::bad_alloc&) {
            file.image.reset();  // told below
        }
    });
    // What this call made is kept (its claims end), then what others made
    // is waited for; one that another could not make is made here.
    bool made = true;
    for (ReadBack& file : files_read) {
        if (!file.claimed) continue;
        if (!file.image && made) {
            error = store.name() + ": the symbol file " + file.symbol->name + " cannot be read back: out of memory";
            made = false;
        }
        images.keep(file.symbol->sha, file.image);
    }
    if (!made) return false;
    for (ReadBack& file : files_read) {
        if (!file.made_elsewhere) continue;
        file.image = images.wait(file.symbol->sha);
        if (file.image) continue;
        std::optional<std::vector<std::uint8_t>> bytes = read_symbol_blob(store, *file.symbol);
        if (!bytes) {
            error = store.name() + ": the symbol file " + file.symbol->name + " cannot be read back";
            return false;
        }
        try {
            file.image = std::make_shared<const SymbolImage>(FileImage(std::move(*bytes)),
                                                             anchor_of_symbol_file(file.symbol->name));
        } catch (const std::bad_alloc&) {
            error = store.name() + ": the symbol file " + file.symbol->name + " cannot be read back: out of memory";
            return false;
        }
    }
    for (ReadBack& file : files_read) files.add(file.symbol->name, file.image);
    return true;
}

}  // namespace qmx::store
