#include "symbols/symbol_walk.h"

#include "trapfile/little_endian.h"

namespace qmx {

namespace {

constexpr std::size_t OFFSET_SIZE = 4;
constexpr std::size_t LENGTH_SIZE = 2;

// True when `count` bytes from `position` lie inside the image.
bool holds(std::span<const std::uint8_t> image, std::size_t position, std::size_t count) {
    return position <= image.size() && count <= image.size() - position;
}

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
    if (!holds(image, position, OFFSET_SIZE + LENGTH_SIZE)) return false;
    const std::uint32_t offset = load_u32(image.data() + position);
    const std::size_t name_length = load_u16(image.data() + position + OFFSET_SIZE);
    std::size_t cursor = position + OFFSET_SIZE + LENGTH_SIZE;

    if (!holds(image, cursor, name_length + LENGTH_SIZE)) return false;
    const std::size_t name_position = cursor;
    cursor += name_length;
    const std::size_t group_length = load_u16(image.data() + cursor);
    cursor += LENGTH_SIZE;

    if (!holds(image, cursor, group_length)) return false;
    entry.offset = offset;
    entry.name = text_at(image, name_position, name_length);
    entry.group = text_at(image, cursor, group_length);
    next_position = cursor + group_length;
    return true;
}

SymbolWalk::SymbolWalk(std::span<const std::uint8_t> image) : image_(image), position_(SYMBOL_FILE_HEADER_SIZE) {
    ended_ = image.size() < SYMBOL_FILE_HEADER_SIZE;
}

bool SymbolWalk::next(SymbolEntry& entry) {
    if (ended_) return false;
    std::size_t next_position = 0;
    if (!decode_symbol_entry(image_, position_, entry, next_position)) {
        ended_ = true;
        return false;
    }
    position_ = next_position;
    return true;
}

}  // namespace qmx
