#include "report/call_chain_section.h"

#include <string>
#include <string_view>

#include "report/routine_names.h"
#include "symbols/address_resolution.h"

namespace qmx {

namespace {

// An invalid entry leaves this as the previous frame pointer, so that only a
// frame pointer of 0 passes the ordering test after it.
constexpr std::uint32_t AFTER_INVALID_ENTRY = 0xFFFFFFFF;

unsigned long as_hex(std::uint32_t value) { return value; }

// A frame pointer is believable when it is 4-aligned and either 0 or above
// the one before it.
bool is_valid_frame(std::uint32_t frame_pointer, std::uint32_t previous_frame_pointer) {
    return (frame_pointer & 3) == 0 && (frame_pointer == 0 || frame_pointer > previous_frame_pointer);
}

class CallChainWriter {
public:
    explicit CallChainWriter(RunState& state) : state_(state) {}

    void write() {
        state_.report.write("\nStack calling chain: \n");
        state_.report.write("--EBP -----EIP-----ARGS-- \n");
        if (state_.extra_frame_address != 0) {
            write_resolved_line(0, state_.extra_frame_address, state_.context.Ecx, 0);
        }
        write_frame_lines();
    }

private:
    void write_frame_lines() {
        std::uint32_t previous_frame_pointer = 0;
        bool have_complete_entry = false;
        std::uint32_t last_frame_pointer = 0;
        FrameEntry entry;
        for (;;) {
            const FrameRead read = state_.trap.read_frame_entry(entry);
            if (read == FrameRead::end_of_list) return;
            if (read == FrameRead::short_read) {
                // The list was cut: the entry that was cut gets no line; the
                // last whole one is named once.
                if (have_complete_entry) write_invalid_entry(last_frame_pointer);
                return;
            }
            have_complete_entry = true;
            last_frame_pointer = entry.frame_pointer;
            if (!is_valid_frame(entry.frame_pointer, previous_frame_pointer)) {
                write_invalid_entry(entry.frame_pointer);
                previous_frame_pointer = AFTER_INVALID_ENTRY;
                continue;
            }
            write_valid_entry(entry);
            previous_frame_pointer = entry.frame_pointer;
        }
    }

    void write_valid_entry(const FrameEntry& entry) {
        write_resolved_line(entry.frame_pointer, entry.return_address, entry.arg1, entry.arg2);
        // A frame of the exception handler carries the address it handles in
        // its third argument.
        if (names_exception_handler(std::string_view(location_.c_str()))) {
            write_resolved_line(0, entry.arg3, 0, 0);
        }
    }

    // One chain line whose second column is resolved, and the alternative
    // line under it when there is one. location_ keeps the LocationText.
    void write_resolved_line(std::uint32_t first, std::uint32_t address, std::uint32_t third,
                             std::uint32_t fourth) {
        locate_address(state_.modules, address, location_);
        const bool has_alternative = alternative_location(state_.modules, address, location_, alternative_);
        state_.report.printf("%8.8lX %8.8lX %8.8lX %8.8lX %s \n", as_hex(first), as_hex(address), as_hex(third),
                             as_hex(fourth), location_.c_str());
        if (has_alternative) {
            // 33 blanks put the alternative under the LocationText.
            state_.report.printf("                                 or %s\n", alternative_.c_str());
        }
    }

    void write_invalid_entry(std::uint32_t frame_pointer) {
        state_.out.printf("Invalid input file detected when reading code call chain ebp = %8.8lx\n",
                          as_hex(frame_pointer));
        state_.report.printf(">>> Invalid input file detected when reading call chain ebp = %8.8lx\n",
                             as_hex(frame_pointer));
    }

    RunState& state_;
    std::string location_;
    std::string alternative_;
};

}  // namespace

void write_call_chain(RunState& state) { CallChainWriter(state).write(); }

}  // namespace qmx
