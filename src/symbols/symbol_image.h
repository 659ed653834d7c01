// A symbol file loaded whole, with its index: made once, never changed after,
// and so shared freely, also between threads and between the slots of
// several runs. Everything that changes while a run goes on (the relocation,
// the answers kept for the next relocation) lives in the slot, not here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/file_image.h"
#include "symbols/symbol_index.h"

namespace qmx {

class SymbolImage {
public:
    // Indexes the file's bytes; `expected_anchor`, when given, is looked up
    // in the same walk.
    SymbolImage(FileImage file, std::optional<std::string_view> expected_anchor);

    std::span<const std::uint8_t> bytes() const { return file_.bytes(); }
    const SymbolIndex& index() const { return index_; }
    bool is_mapping() const { return file_.is_mapping(); }

private:
    FileImage file_;
    SymbolIndex index_;
};

inline const SymbolIndex NO_INDEX;

// A slot's hold on its image, which the slot reads as its image buffer: the
// bytes of the whole symbol file, or nothing while the slot has none.
class SlotImage {
public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    SlotImage() = default;
    explicit SlotImage(std::shared_ptr<const SymbolImage> image) : image_(std::move(image)) {}

    const std::shared_ptr<const SymbolImage>& shared() const { return image_; }
    std::span<const std::uint8_t> bytes() const { return image_ ? image_->bytes() : std::span<const std::uint8_t>(); }
    operator std::span<const std::uint8_t>() const { return bytes(); }
    // The image's index; an empty one while there is no image.
    const SymbolIndex& index() const { return image_ ? image_->index() : NO_INDEX; }

    const std::uint8_t* data() const { return bytes().data(); }
    std::size_t size() const { return bytes().size(); }
    bool empty() const { return bytes().empty(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }

    // Byte for byte.
    bool operator==(std::span<const std::uint8_t> other) const;

private:
    std::shared_ptr<const SymbolImage> image_;
};

}  // namespace qmx
