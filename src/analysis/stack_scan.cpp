/*
 * Walks a stack dump word by word and keeps the words that resolve to a location, each with its
 * own stack address. The bytes arrive in pieces of any length, so a small carry buffer and a
 * running offset link one piece to the next.
 */
#include "analysis/stack_scan.h"

#include <array>

#include "trapfile/little_endian.h"

namespace qmx {

std::optional<ResolvedAddress> scanned_word(const ModuleTable& table, const SymbolAccess& names, std::uint32_t word) {
    ResolvedAddress resolved = resolve(table, word, &names);
    if (!resolved.location) return std::nullopt;
    return resolved;
}

StackScan scan_stack(const StackDump& stack, std::uint64_t bound, const ModuleTable& table, const SymbolAccess& names) {
    StackScan scan;
    scan.bound = bound;
    scan.address = stack.address;
    // Rounded down to whole words: 10 bytes give 8.
    const std::uint64_t limit = std::min(bound, stack.words.size()) / 4 * 4;
    // A piece may end inside a word: its first bytes wait for the next piece.
    std::array<std::uint8_t, 4> carried{};
    std::size_t carried_size = 0;
    std::uint64_t offset = 0;
    const auto take_word = [&](std::uint32_t word) {
        // Taken before offset moves on, so words that resolve to nothing still advance the
        // address.
        const std::uint32_t stack_address = stack.address + static_cast<std::uint32_t>(offset);
        offset += 4;
        std::optional<ResolvedAddress> resolved = scanned_word(table, names, word);
        if (!resolved) return;
        if (scan.words.size() < MAX_SCANNED_WORDS) {
            scan.words.push_back({stack_address, std::move(*resolved)});
        } else {
            // Past the cap, hits are still resolved and counted, just not stored.
            ++scan.words_left_out;
        }
    };
    scan.read_whole = stack.words.for_each_piece(
        [&](std::span<const std::uint8_t> piece) {
            std::size_t at = 0;
            while (carried_size > 0 && carried_size < 4 && at < piece.size()) carried[carried_size++] = piece[at++];
            if (carried_size == 4) {
                take_word(load_u32(carried.data()));
                carried_size = 0;
            }
            for (; at + 4 <= piece.size(); at += 4) take_word(load_u32(piece.data() + at));
            while (at < piece.size()) carried[carried_size++] = piece[at++];
        },
        limit);
    // Counts completed words only, not bytes left in the carry buffer.
    scan.bytes_scanned = offset;
    return scan;
}

}  // namespace qmx
