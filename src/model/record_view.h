// What every presentation of analysed records (the text report, the JSON
// report, the brief summary, the batch's facts) offers, and the one place
// that hands a record to them. A record is handed on while it is read, so
// that neither its frames nor its stack words, of which a trap file may hold
// far more than memory, are ever held whole: first everything that comes
// before its frames, then each frame, then what follows the frames, its
// stack words piece by piece, and its end. Every view gets each step in
// turn, so the stack words are read once for all views together.
#pragma once

#include <cstdint>
#include <span>

#include "model/record.h"

namespace qmx {

class RecordView {
public:
    virtual ~RecordView() = default;
    // Everything of the record that comes before its frames. A record that
    // reaches its frame list has a call_chain, whose frames follow; in a
    // record cut short before, everything is known here already.
    virtual void begin_record(const RecordModel& record) = 0;
    // The frames of the call chain in order, the look-ahead frame first;
    // only between begin_record and end_frames.
    virtual void frame(const Frame& frame) = 0;
    // After the last frame (for every record, with or without frames):
    // everything of the record but its stack words and its end, which are
    // known now (how the frame list ended, the likely cause, the thread
    // signature, the scan, the stack dump's place).
    virtual void end_frames(const RecordModel& record) = 0;
    // The stack words in file order, in pieces that may end anywhere; only
    // for a record with a stack dump.
    virtual void stack_piece(std::span<const std::uint8_t> bytes) = 0;
    // The rest of the record. `stack_whole` is false when the stack words
    // could not be read back whole (the file was cut while the run read it);
    // the record then ends like one whose stack dump is cut short.
    virtual void end_record(const RecordModel& record, bool stack_whole) = 0;
};

// The steps of one record for every view in turn: the beginning, one frame,
// and the rest (end_frames, the stack words read once, end_record). The
// rest returns false when the stack words could not be read back whole.
void present_start(const RecordModel& record, std::span<RecordView* const> views);
void present_frame(const Frame& frame, std::span<RecordView* const> views);
bool present_rest(const RecordModel& record, std::span<RecordView* const> views);

// A record whose frames are not to come (one cut short before them, or the
// version report's): all its steps at once.
bool present_record(const RecordModel& record, std::span<RecordView* const> views);

}  // namespace qmx
