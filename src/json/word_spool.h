// A list of 32-bit words of any length, kept for later in the order they
// come: the first ones in memory, the rest in a spool file, so that a view
// that must state something of every frame after the frames (the JSON
// report's messages) holds no more than MEMORY_BOUND bytes of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/file_closer.h"

namespace qmx {

class WordSpool {
public:
    static constexpr std::size_t MEMORY_BOUND = 64 << 10;

    void add(std::uint32_t word);
    // Hands every word on, in order; false when the spool file could not be
    // written or read back whole (the words handed on until then stay so),
    // with the reason in error().
    bool for_each(const std::function<void(std::uint32_t)>& consume);
    int error() const { return error_; }
    void clear();

private:
    std::vector<std::uint32_t> memory_;
    std::unique_ptr<std::FILE, FileCloser> spool_;
    std::uint64_t spooled_ = 0;
    bool failed_ = false;
    int error_ = 0;

    bool fail();
};

}  // namespace qmx
