// What every presentation of analysed records (the text report, the JSON
// report) offers, and the one place that hands a record to them. A record is
// given in three steps so that its stack words, which may be far larger than
// memory, are read once, piece by piece, for all views together.
#pragma once

#include <cstdint>
#include <span>

#include "model/record.h"

namespace qmx {

class RecordView {
public:
    virtual ~RecordView() = default;
    // Everything of the record that comes before its stack words.
    virtual void begin_record(const RecordModel& record) = 0;
    // The stack words in file order, in pieces that may end anywhere; only
    // for a record with a stack dump.
    virtual void stack_piece(std::span<const std::uint8_t> bytes) = 0;
    // The rest of the record. `stack_whole` is false when the stack words
    // could not be read back whole (the file was cut while the run read it);
    // the record then ends like one whose stack dump is cut short.
    virtual void end_record(const RecordModel& record, bool stack_whole) = 0;
};

// Hands the record to every view in turn, reading its stack words once.
// Returns false when they could not be read back whole.
bool present_record(const RecordModel& record, std::span<RecordView* const> views);

}  // namespace qmx
