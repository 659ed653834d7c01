// The symbol files of stored traps, read back from the store for the runs
// over those traps (show, resign, the server's trap pages) and handed to the
// run in memory, under the names of the symbol directory each trap was added
// with: nothing is written to disk to be read again.
//
// The traps of a store share a few sets of symbol files, and resign runs
// over every trap: a file read back and indexed once serves every trap that
// used it. Its bytes never change under its SHA-256, so its image never goes
// stale; the least recently used images are let go once those kept hold more
// bytes than the limit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "store/crash_store.h"
#include "symbols/memory_symbol_files.h"
#include "symbols/symbol_image.h"

namespace qmx::store {

// The images of stored symbol files, by the SHA-256 of their bytes. Safe for
// any number of threads at once; an image handed out stays valid however
// long it is used, also after it is let go here.
class StoredSymbolImages {
public:
    static constexpr std::uint64_t DEFAULT_BYTE_LIMIT = std::uint64_t{256} << 20;

    explicit StoredSymbolImages(std::uint64_t byte_limit = DEFAULT_BYTE_LIMIT) : limit_(byte_limit) {}
    StoredSymbolImages(const StoredSymbolImages&) = delete;
    StoredSymbolImages& operator=(const StoredSymbolImages&) = delete;

    // The image kept for the file of this SHA-256, now the most recently
    // used; null when none is kept.
    std::shared_ptr<const SymbolImage> find(const std::string& sha) const;
    // Keeps the image of the file of this SHA-256 (an image kept for it
    // already stays), letting the least recently used go beyond the limit;
    // an image bigger than the limit on its own is not kept.
    void keep(const std::string& sha, std::shared_ptr<const SymbolImage> image);

    // For a thread about to read a file back and make its image: the image
    // when one is kept (`mine` false); else whether this thread is now the
    // one to make it (`mine` true: it then calls keep() or give_up()) or
    // another thread makes it already (`mine` false, null image: wait()
    // for it once this thread makes none of its own), so that the workers
    // of a resign that begin together read each file back once, not once
    // each.
    std::shared_ptr<const SymbolImage> find_or_claim(const std::string& sha, bool& mine);
    // The claim given back without an image (the file could not be read).
    void give_up(const std::string& sha);
    // The image once the thread that claimed it is done; null when it made
    // none (the caller then makes it itself).
    std::shared_ptr<const SymbolImage> wait(const std::string& sha) const;

    // How many images have been kept since this was made, and the bytes of
    // those kept now.
    std::size_t images_kept() const;
    std::uint64_t bytes_kept() const;

private:
    using Entry = std::pair<std::string, std::shared_ptr<const SymbolImage>>;

    const std::uint64_t limit_;
    mutable std::mutex mutex_;        // guards everything below
    mutable std::list<Entry> order_;  // the most recently used first
    mutable std::unordered_map<std::string, std::list<Entry>::iterator> by_sha_;
    std::uint64_t bytes_ = 0;
    std::size_t kept_ = 0;
    std::set<std::string> claimed_;  // being made by some thread
    mutable std::condition_variable claim_ended_;
};

// The images that the runs over stored traps in this process share when
// they are given none: the store's commands, the server's pages.
StoredSymbolImages& process_stored_symbol_images();

// Puts the trap's stored symbol files into `files` (whose directory is the
// run's symbol directory) by the names they were found by: each one's image
// from `images`, or read back from the store on the calling thread, indexed
// on up to `threads` threads, and kept in `images`. False, with the error,
// when a file cannot be read back whole.
bool gather_stored_symbol_files(CrashStore& store, const StoredTrap& trap, StoredSymbolImages& images, unsigned threads,
                                MemorySymbolFiles& files, std::string& error);

}  // namespace qmx::store
