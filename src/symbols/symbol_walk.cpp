/*
 * Steps through a symbol image's records without copying their text: SymbolWalk holds the position
 * and passes it to decode_symbol_entry, whose views stay valid only as long as the image's bytes.
 */
#include "symbols/symbol_walk.h"

#include "trapfile/little_endian.h"

namespace qmx {

namespace {

std::string_view text_at(std::span<const std::uint8_t> image, std::size_t position, std::size_t length) {
    return std::string_view(reinterpret_cast<const char*>(image.data() + position), length);
}

}  // namespace

FILETIME symbol_file_time(std::span<const std::uint8_t> image) {
    if (image.size() < SYMBOL_FILE_HEADER_SIZE) return FILETIME{};
    return FILETIME{load_u32(image.data()), load_u32(image.data() + 4)};
}

bool decode_symbol_entry(std::span<const std::uint8_t> image, std::size_t position, SymbolEntry& entry,
                         std::size_t& next_position) {
    SymbolRecordExtent extent;
    if (!symbol_record_extent(image, position, extent)) return false;
    entry.offset = load_u32(image.data() + position);
    // A record at 8 with a 3-byte name and a 2-byte group has its name at 14, its group at 19 and
    // its end at 21.
    entry.name = text_at(image, extent.name_position(position), extent.name_length);
    entry.group = text_at(image, extent.group_position(), extent.group_length);
    next_position = extent.end;
    return true;
}

SymbolWalk::SymbolWalk(std::span<const std::uint8_t> image) : image_(image), position_(SYMBOL_FILE_HEADER_SIZE) {
    ended_ = image.size() < SYMBOL_FILE_HEADER_SIZE;
}

bool SymbolWalk::next(SymbolEntry& entry) {
    if (ended_) return false;
    std::size_t next_position = 0;
    if (!decode_symbol_entry(image_, position_, entry, next_position)) {
        // The position stays at the record that did not fit, and each later call returns false
        // without decoding.
        ended_ = true;
        return false;
    }
    position_ = next_position;
    return true;
}

}  // namespace qmx
