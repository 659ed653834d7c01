#include "analysis/code_listing_decoding.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmx {

namespace {

// The longest x86 instruction is 15 bytes, so one that begins in the dump
// reaches at most 14 bytes past its end; there it finds these zeros.
constexpr std::size_t RUN_OUT_BYTES = 15;

std::vector<std::uint8_t> make_working_copy(std::span<const std::uint8_t> code) {
    std::vector<std::uint8_t> copy(code.begin(), code.end());
    copy.resize(code.size() + RUN_OUT_BYTES, 0);
    return copy;
}

// The request for the instruction at `offset` of the working copy.
DecodeRequest request_at(const std::vector<std::uint8_t>& copy, std::uint32_t code_address, std::size_t offset) {
    DecodeRequest request;
    request.code = std::span<const std::uint8_t>(copy).subspan(offset);
    request.address = code_address + static_cast<std::uint32_t>(offset);
    return request;
}

// How far an instruction moves the walk on: a decoder that claims no length
// is taken as one byte's step, so that every walk ends.
std::size_t step_of(const DecodedInstruction& decoded) { return std::max<std::size_t>(decoded.length, 1); }

// The search for the first byte from which decoding, instruction after
// instruction, lands exactly on the failing instruction. Offsets count from
// the first byte of the dump, so addresses that wrap at 32 bits never send a
// walk past the copy.
class StartSearch {
public:
    StartSearch(const std::vector<std::uint8_t>& copy, std::uint32_t code_address, std::size_t failing_offset,
                const InstructionDecoder& decode)
        : copy_(copy),
          code_address_(code_address),
          failing_offset_(failing_offset),
          decode_(decode),
          runs_across_(failing_offset, false) {}

    // The first offset that lands on the failing instruction; the failing
    // offset itself when none does.
    std::size_t first_landing_offset() {
        for (std::size_t offset = 0; offset < failing_offset_; ++offset) {
            if (lands_from(offset)) return offset;
        }
        return failing_offset_;
    }

private:
    // Decoding from a given byte always takes the same steps, so a walk that
    // meets a byte from which an earlier walk ran across the failing
    // instruction runs across it as well. Remembering those bytes keeps the
    // search to one decoding per byte even for long dumps.
    bool lands_from(std::size_t offset) {
        if (runs_across_[offset]) return false;
        walk_.clear();
        std::size_t reached = offset;
        while (reached < failing_offset_ && !runs_across_[reached]) {
            walk_.push_back(reached);
            reached += step_of(decode_(request_at(copy_, code_address_, reached), DECODE_LENGTH_ONLY));
        }
        if (reached == failing_offset_) return true;
        for (std::size_t passed : walk_) runs_across_[passed] = true;
        return false;
    }

    const std::vector<std::uint8_t>& copy_;
    std::uint32_t code_address_;
    std::size_t failing_offset_;
    const InstructionDecoder& decode_;
    std::vector<bool> runs_across_;  // by offset: decoding from here misses the failing instruction
    std::vector<std::size_t> walk_;
};

// The offset of the first listed byte, or nothing when the failing address
// lies beyond the byte right after the dump.
std::optional<std::size_t> listing_start(const std::vector<std::uint8_t>& copy, std::uint32_t failing_address,
                                         std::uint32_t code_address, std::size_t code_size,
                                         const InstructionDecoder& decode) {
    const auto span = static_cast<std::int32_t>(failing_address - code_address);
    if (span <= 0) return 0;
    const auto failing_offset = static_cast<std::size_t>(span);
    if (failing_offset > code_size) return std::nullopt;
    return StartSearch(copy, code_address, failing_offset, decode).first_landing_offset();
}

// The lines from `start` on; the last instruction may run past the end of
// the dump.
void decode_lines(CodeListing& listing, const std::vector<std::uint8_t>& copy, std::uint32_t code_address,
                  std::size_t start, std::size_t code_size, const InstructionDecoder& decode) {
    std::size_t offset = start;
    while (offset < code_size) {
        DecodedInstruction decoded = decode(request_at(copy, code_address, offset), DECODE_WITH_TEXT);
        const std::size_t length = step_of(decoded);
        ListingLine& line = listing.lines.emplace_back();
        line.address = code_address + static_cast<std::uint32_t>(offset);
        line.offset = static_cast<std::uint32_t>(offset);
        line.length = static_cast<std::uint8_t>(length);
        line.mnemonic = std::move(decoded.mnemonic);
        line.operands = std::move(decoded.operands);
        line.failing = line.address == listing.marked_address;
        offset += length;
    }
}

}  // namespace

CodeListing build_code_listing(std::uint32_t failing_address, std::uint32_t code_address,
                               std::span<const std::uint8_t> code, const InstructionDecoder& decode) {
    CodeListing listing;
    listing.marked_address = failing_address;
    const std::vector<std::uint8_t> copy = make_working_copy(code);
    const std::optional<std::size_t> start = listing_start(copy, failing_address, code_address, code.size(), decode);
    if (start) {
        listing.decoded = true;
        decode_lines(listing, copy, code_address, *start, code.size(), decode);
    }
    return listing;
}

}  // namespace qmx
