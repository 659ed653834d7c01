// The messages of the text report that go to standard output, each with its
// line in the report: the failure pairs, the date-mismatch warning and the
// invalid call-chain entry. With no outfile both lines go to standard output,
// the plain one first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"
#include "platform/win_types.h"

namespace qmx {

struct MessagePair {
    std::string standard_output;
    std::string report;
};

// The pair that ends a run at a record cut short in `element`. A FrameEntry
// list cut short leaves the stack dump short in its turn.
MessagePair failure_pair(RecordElement element);

// "WARNING .date mismatch ...", the same on both streams.
std::string date_warning(std::string_view module_name, const SYSTEMTIME& dbg, const SYSTEMTIME& trap);

MessagePair invalid_entry_pair(std::uint32_t frame_pointer);

// The standard-output lines of a record of the full report or the version
// report, in the order they are written, each with its line end: first those
// of its module list, then the plain line of invalid_entry_pair for each
// invalid frame (the views see the frames as they pass), then those after
// the frames; the stack's read-back failure (`stack_whole` false) ends the
// record like a cut stack dump.
std::vector<std::string> module_list_lines(const RecordModel& record);
std::vector<std::string> record_end_lines(const RecordModel& record, bool stack_whole = true);

}  // namespace qmx
