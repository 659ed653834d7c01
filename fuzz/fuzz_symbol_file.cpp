// libFuzzer target: a symbol file (<module>.dbg) as the tool loads it, its
// image and index built from the file's bytes (symbols/symbol_image.h), and
// the questions address resolution asks of them.
//
// Input layout: one byte k; without 0, the k - 1 bytes after it name the
// anchor that the index looks up while it is built. The rest is the symbol
// file.
//
// Checks, against an independent reading of the file's records (an 8-byte
// time, then records of u32 offset, u16 length and name, u16 length and
// group, up to the last whole one): the index counts the records and knows
// the last one's offset; the walk of the records meets the same ones; for
// addresses at, around and between the records' offsets, the neighbours the
// index gives are those of the walk from the start (the first record above
// the address and the one before it); the anchor's offset is that of the
// last record of that name, whether the index found it while it was built or
// looks it up afterwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_image.h"
#include "symbols/symbol_image.h"
#include "symbols/symbol_loader.h"
#include "symbols/symbol_walk.h"

namespace {

// The most addresses one input asks about: each costs a walk of the
// reference over every record.
constexpr std::size_t QUERY_RECORDS = 48;

struct ReferenceRecord {
    std::size_t position = 0;
    std::uint32_t offset = 0;
    std::string_view name;
    std::string_view group;
};

__attribute__((no_sanitize("coverage"))) std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The records as the file's layout gives them, read without the tool's code.
__attribute__((no_sanitize("coverage"))) std::vector<ReferenceRecord> reference_records(
    std::span<const std::uint8_t> image) {
    std::vector<ReferenceRecord> records;
    const auto text = [&](std::size_t at, std::size_t length) {
        return std::string_view(reinterpret_cast<const char*>(image.data()) + at, length);
    };
    std::size_t at = 8;
    while (image.size() >= at && image.size() - at >= 6) {
        ReferenceRecord record;
        record.position = at;
        record.offset = u32_at(image, at);
        const std::size_t name_length = image[at + 4] | (image[at + 5] << 8);
        if (image.size() - at - 6 < name_length + 2) break;
        record.name = text(at + 6, name_length);
        const std::size_t group_at = at + 6 + name_length;
        const std::size_t group_length = image[group_at] | (image[group_at + 1] << 8);
        if (image.size() - group_at - 2 < group_length) break;
        record.group = text(group_at + 2, group_length);
        records.push_back(record);
        at = group_at + 2 + group_length;
    }
    return records;
}

// The walk from the start for `rel`: the first record above it and the one
// before it in file order; without one above, the last record.
__attribute__((no_sanitize("coverage"))) qmx::SymbolIndex::Neighbours reference_neighbours(
    const std::vector<ReferenceRecord>& records, std::uint32_t rel) {
    qmx::SymbolIndex::Neighbours found;
    for (const ReferenceRecord& record : records) {
        if (record.offset > rel) {
            found.next = record.position;
            return found;
        }
        found.candidate = record.position;
    }
    return found;
}

void check_record_at(std::span<const std::uint8_t> image, const std::vector<ReferenceRecord>& records,
                     std::size_t position) {
    if (position == 0) return;
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const ReferenceRecord& record) { return record.position == position; });
    if (it == records.end()) std::abort();
    const qmx::SymbolEntry entry = qmx::SymbolIndex::record_at(image, position);
    if (entry.offset != it->offset || entry.name != it->name || entry.group != it->group) std::abort();
}

void check_walk(std::span<const std::uint8_t> image, const std::vector<ReferenceRecord>& records) {
    qmx::SymbolWalk walk(image);
    std::size_t i = 0;
    for (qmx::SymbolEntry entry; walk.next(entry); ++i) {
        if (i >= records.size()) std::abort();
        const ReferenceRecord& record = records[i];
        if (entry.offset != record.offset || entry.name != record.name || entry.group != record.group) std::abort();
    }
    if (i != records.size()) std::abort();
}

void check_neighbours(std::span<const std::uint8_t> image, const qmx::SymbolIndex& index,
                      const std::vector<ReferenceRecord>& records) {
    std::vector<std::uint32_t> addresses = {0, 0xFFFFFFFF};
    // Records spread over the file, and the addresses at and around their offsets.
    const std::size_t step = records.size() / QUERY_RECORDS + 1;
    for (std::size_t i = 0; i < records.size(); i += step) {
        const std::uint32_t offset = records[i].offset;
        addresses.insert(addresses.end(), {offset - 1, offset, offset + 1});
    }
    for (const std::uint32_t rel : addresses) {
        const qmx::SymbolIndex::Neighbours found = index.neighbours(image, rel);
        const qmx::SymbolIndex::Neighbours expected = reference_neighbours(records, rel);
        if (found.candidate != expected.candidate || found.next != expected.next) std::abort();
        check_record_at(image, records, found.candidate);
        check_record_at(image, records, found.next);
    }
}

// Without an anchor of the input's, the first module's anchor is looked up,
// as a load of its symbol file would look it up.
void check_anchor(std::span<const std::uint8_t> image, const qmx::SymbolIndex& index,
                  const std::vector<ReferenceRecord>& records, const std::optional<std::string>& anchor) {
    const std::string_view name = anchor ? std::string_view(*anchor) : qmx::slot_anchor(0).value_or("");
    std::optional<std::uint32_t> expected;
    for (const ReferenceRecord& record : records) {
        if (record.name == name) expected = record.offset;
    }
    if (index.find_anchor_offset(image, name) != expected) std::abort();
    const std::optional<std::optional<std::uint32_t>> known = index.known_anchor_offset(name);
    if (known.has_value() != anchor.has_value()) std::abort();
    if (known && *known != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t at = 1;
    std::optional<std::string> anchor;
    if (data[0] != 0) {
        const std::size_t length = std::min<std::size_t>(data[0] - 1u, size - at);
        anchor.emplace(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    const qmx::SymbolImage image(qmx::FileImage(std::vector<std::uint8_t>(data + at, data + size)), anchor);
    const std::span<const std::uint8_t> bytes = image.bytes();
    if (bytes.size() != size - at || (bytes.size() > 0 && std::memcmp(bytes.data(), data + at, bytes.size()) != 0)) {
        std::abort();
    }
    const qmx::SymbolIndex& index = image.index();
    const std::vector<ReferenceRecord> records = reference_records(bytes);

    // The records' count, bounded by the least size a record takes.
    if (index.record_count() != records.size()) std::abort();
    if (bytes.size() >= qmx::SYMBOL_FILE_HEADER_SIZE &&
        records.size() > (bytes.size() - qmx::SYMBOL_FILE_HEADER_SIZE) / qmx::SYMBOL_RECORD_LEAST_SIZE) {
        std::abort();
    }
    const std::optional<std::uint32_t> last =
        records.empty() ? std::nullopt : std::optional<std::uint32_t>(records.back().offset);
    if (index.last_offset() != last) std::abort();
    // The time stamp: the first 8 bytes, or none.
    const qmx::FILETIME time = qmx::symbol_file_time(bytes);
    const std::uint64_t expected_time = bytes.size() < qmx::SYMBOL_FILE_HEADER_SIZE
                                            ? 0
                                            : (static_cast<std::uint64_t>(u32_at(bytes, 4)) << 32) | u32_at(bytes, 0);
    if (time.value() != expected_time) std::abort();

    check_walk(bytes, records);
    check_neighbours(bytes, index, records);
    check_anchor(bytes, index, records, anchor);
    return 0;
}
