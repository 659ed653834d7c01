#include "analysis/code_listing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <optional>
#include <string_view>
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

DecodeRequest make_request(const std::vector<std::uint8_t>& copy) {
    DecodeRequest request{};
    request.code_end = copy.data() + copy.size();
    request.option = 1;
    return request;
}

// The search for the first byte from which decoding, instruction after
// instruction, lands exactly on the failing instruction. Offsets count from
// the first byte of the dump, so addresses that wrap at 32 bits never send a
// walk past the copy.
class StartSearch {
public:
    StartSearch(DecodeRequest& request, const std::vector<std::uint8_t>& copy, std::uint32_t code_address,
                std::size_t failing_offset, const InstructionDecoder& decode)
        : request_(request),
          copy_(copy),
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
        request_.code = copy_.data() + offset;
        request_.address = code_address_ + static_cast<std::uint32_t>(offset);
        walk_.clear();
        std::size_t reached = offset;
        while (reached < failing_offset_ && !runs_across_[reached]) {
            walk_.push_back(reached);
            decode_(request_, DECODE_LENGTH_ONLY);
            reached += request_.length;
        }
        if (reached == failing_offset_) return true;
        for (std::size_t passed : walk_) runs_across_[passed] = true;
        return false;
    }

    DecodeRequest& request_;
    const std::vector<std::uint8_t>& copy_;
    std::uint32_t code_address_;
    std::size_t failing_offset_;
    const InstructionDecoder& decode_;
    std::vector<bool> runs_across_;  // by offset: decoding from here misses the failing instruction
    std::vector<std::size_t> walk_;
};

// The offset of the first listed byte, or nothing when the failing address
// lies beyond the byte right after the dump.
std::optional<std::size_t> listing_start(DecodeRequest& request, const std::vector<std::uint8_t>& copy,
                                         std::uint32_t failing_address, std::uint32_t code_address,
                                         std::size_t code_size, const InstructionDecoder& decode) {
    const auto span = static_cast<std::int32_t>(failing_address - code_address);
    if (span <= 0) return 0;
    const auto failing_offset = static_cast<std::size_t>(span);
    if (failing_offset > code_size) return std::nullopt;
    return StartSearch(request, copy, code_address, failing_offset, decode).first_landing_offset();
}

// A decoder's text up to its NUL, and never beyond its buffer.
template <std::size_t N>
std::string text_of(const std::array<char, N>& buffer) {
    return std::string(buffer.data(), ::strnlen(buffer.data(), N));
}

// The lines from `start` on; the last instruction may run past the end of
// the dump.
void decode_lines(CodeListing& listing, DecodeRequest& request, const std::vector<std::uint8_t>& copy,
                  std::uint32_t code_address, std::size_t start, std::size_t code_size,
                  const InstructionDecoder& decode) {
    std::array<char, AUX_TEXT_SIZE> aux_text{};
    std::array<char, MNEMONIC_TEXT_SIZE> mnemonic_text{};
    std::array<char, OPERAND_TEXT_SIZE> operand_text{};
    request.code = copy.data() + start;
    request.address = code_address + static_cast<std::uint32_t>(start);
    request.aux_text = aux_text.data();
    request.mnemonic_text = mnemonic_text.data();
    request.operand_text = operand_text.data();
    request.option = 1;

    std::uint32_t address = request.address;
    std::size_t offset = start;
    auto left = static_cast<long long>(code_size) - static_cast<long long>(start);
    while (left > 0) {
        decode(request, DECODE_WITH_TEXT);
        ListingLine& line = listing.lines.emplace_back();
        line.address = address;
        line.offset = static_cast<std::uint32_t>(offset);
        line.length = request.length;
        line.mnemonic = text_of(mnemonic_text);
        line.operands = text_of(operand_text);
        line.failing = address == listing.marked_address;
        address += request.length;
        offset += request.length;
        left -= request.length;
    }
}

}  // namespace

CodeListing build_code_listing(std::uint32_t failing_address, std::uint32_t code_address,
                               std::span<const std::uint8_t> code, const InstructionDecoder& decode) {
    CodeListing listing;
    listing.marked_address = failing_address;
    const std::vector<std::uint8_t> copy = make_working_copy(code);
    DecodeRequest request = make_request(copy);
    const std::optional<std::size_t> start =
        listing_start(request, copy, failing_address, code_address, code.size(), decode);
    if (start) {
        listing.decoded = true;
        decode_lines(listing, request, copy, code_address, *start, code.size(), decode);
    }
    return listing;
}

}  // namespace qmx
