#include "report/code_listing.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace qmx {

namespace {

// The longest x86 instruction is 15 bytes, so one that begins in the dump
// reaches at most 14 bytes past its end; there it finds these zeros.
constexpr std::size_t RUN_OUT_BYTES = 15;

constexpr std::string_view OPENING_LINE = "++++++++++++++++++++++++++++++++++++++++++++\n\n";
constexpr std::string_view CLOSING_LINE = "\n++++++++++++++++++++++++++++++++++++++++++++\n";

std::vector<std::uint8_t> make_working_copy(std::span<const std::uint8_t> code) {
    std::vector<std::uint8_t> copy(code.size() + RUN_OUT_BYTES, 0);
    std::copy(code.begin(), code.end(), copy.begin());
    return copy;
}

DecodeRequest make_request(const std::vector<std::uint8_t>& copy) {
    DecodeRequest request{};
    request.code_end = copy.data() + copy.size();
    request.option = 1;
    return request;
}

// Decodes from `offset` of the copy, instruction after instruction, until
// the next instruction would begin at or past `failing_offset`; true when
// one begins exactly there. Offsets count from the first byte of the dump,
// so addresses that wrap at 32 bits never send the walk past the copy.
bool falls_in_step(DecodeRequest& request, const std::vector<std::uint8_t>& copy, std::uint32_t code_address,
                   std::size_t offset, std::size_t failing_offset, const InstructionDecoder& decode) {
    request.code = copy.data() + offset;
    request.address = code_address + static_cast<std::uint32_t>(offset);
    std::size_t reached = offset;
    while (reached < failing_offset) {
        decode(request, DECODE_LENGTH_ONLY);
        reached += request.length;
    }
    return reached == failing_offset;
}

// The offset of the first listed byte, or nothing when the failing address
// lies beyond the byte right after the dump.
std::optional<std::size_t> listing_start(DecodeRequest& request, const std::vector<std::uint8_t>& copy,
                                         std::uint32_t failing_address, std::uint32_t code_address,
                                         std::size_t code_size, const InstructionDecoder& decode) {
    const auto span = static_cast<std::int32_t>(failing_address - code_address);
    if (span <= 0) return 0;
    const auto failing_offset = static_cast<std::size_t>(span);
    if (failing_offset > code_size) return std::nullopt;
    for (std::size_t offset = 0; offset < failing_offset; ++offset) {
        if (falls_in_step(request, copy, code_address, offset, failing_offset, decode)) return offset;
    }
    // No byte before it falls in step: the listing starts at the failing
    // instruction itself.
    return failing_offset;
}

void write_instructions(OutputStream& report, DecodeRequest& request, const std::vector<std::uint8_t>& copy,
                        std::uint32_t failing_address, std::uint32_t code_address, std::size_t start,
                        std::size_t code_size, const InstructionDecoder& decode) {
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
    // The last instruction may run past the end of the dump.
    auto left = static_cast<long long>(code_size) - static_cast<long long>(start);
    while (left > 0) {
        decode(request, DECODE_WITH_TEXT);
        report.printf("0x%8.8x %-12s %-51s", address, mnemonic_text.data(), operand_text.data());
        report.write(address == failing_address ? " <<<<\n" : "\n");
        address += request.length;
        left -= request.length;
    }
}

}  // namespace

void list_code_dump(OutputStream& report, std::uint32_t failing_address, std::uint32_t code_address,
                    std::span<const std::uint8_t> code, const InstructionDecoder& decode) {
    const std::vector<std::uint8_t> copy = make_working_copy(code);
    DecodeRequest request = make_request(copy);
    const std::optional<std::size_t> start =
        listing_start(request, copy, failing_address, code_address, code.size(), decode);
    report.write(OPENING_LINE);
    if (start) {
        write_instructions(report, request, copy, failing_address, code_address, *start, code.size(), decode);
    }
    report.write(CLOSING_LINE);
}

}  // namespace qmx
