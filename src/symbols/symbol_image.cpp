/*
 * Indexes a file's bytes and compares a slot's.
 */
#include "symbols/symbol_image.h"

#include <algorithm>
#include <utility>

namespace qmx {

// file_ is declared before index_, so its bytes exist when the index walks them.
SymbolImage::SymbolImage(FileImage file, std::optional<std::string_view> expected_anchor)
    : file_(std::move(file)), index_(file_.bytes(), expected_anchor) {}

bool SlotImage::operator==(std::span<const std::uint8_t> other) const {
    const std::span<const std::uint8_t> mine = bytes();
    return std::equal(mine.begin(), mine.end(), other.begin(), other.end());
}

}  // namespace qmx
