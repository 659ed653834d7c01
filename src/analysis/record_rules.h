// Small rules of the analysis that more than one place applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/routine_names.h"
#include "model/record.h"
#include "platform/win_types.h"

namespace qmx {

// A register group of the dump is written when ContextFlags shares any bit
// with its mask; all three masks hold 0x10000 (CONTEXT_i386), so that bit
// alone selects every group.
inline constexpr std::uint32_t CONTEXT_SEGMENTS = 0x10004;
inline constexpr std::uint32_t CONTEXT_INTEGER = 0x10002;
inline constexpr std::uint32_t CONTEXT_CONTROL = 0x10001;

inline bool has_segment_group(std::uint32_t context_flags) { return (context_flags & CONTEXT_SEGMENTS) != 0; }
inline bool has_integer_group(std::uint32_t context_flags) { return (context_flags & CONTEXT_INTEGER) != 0; }
// The control group also makes its Eip the failing address.
inline bool has_control_group(std::uint32_t context_flags) { return (context_flags & CONTEXT_CONTROL) != 0; }

// A text as C text: up to its first NUL, which ends it where it is printed.
inline std::string_view as_c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

inline std::string_view location_text(const ResolvedAddress& resolved) {
    return resolved.location ? std::string_view(resolved.location->text) : std::string_view();
}

// A LocationText in the product's exception handler gets an extra line: for
// the failing instruction the look-ahead frame, for a frame its third
// argument.
inline bool in_exception_handler(const ResolvedAddress& resolved) {
    return names_exception_handler(as_c_text(location_text(resolved)));
}

// Inside the exception handler the word at the top of the stack is the
// return address of its caller; the look-ahead fetches it unless the failing
// instruction also has an AlternativeText.
inline bool wants_lookahead(const ResolvedAddress& failing) {
    return !failing.alternative && in_exception_handler(failing);
}

// The call chain's order test: a frame pointer is believable when it is
// 4-aligned and either 0 or above the one before it. After an invalid entry
// only a frame pointer of 0 passes, which starts the order afresh.
class FrameOrder {
public:
    std::optional<InvalidFrame> check(std::uint32_t frame_pointer) {
        std::optional<InvalidFrame> invalid;
        if ((frame_pointer & 3) != 0) {
            invalid = InvalidFrame::misaligned;
        } else if (frame_pointer != 0 && frame_pointer <= previous_) {
            invalid = InvalidFrame::not_above_previous;
        }
        previous_ = invalid ? AFTER_INVALID_ENTRY : frame_pointer;
        return invalid;
    }

private:
    static constexpr std::uint32_t AFTER_INVALID_ENTRY = 0xFFFFFFFF;
    std::uint32_t previous_ = 0;
};

}  // namespace qmx
