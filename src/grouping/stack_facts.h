// The frames of a trap's failing record as the grouping of signatures by
// stack similarity compares them: each frame's name as the signature has it
// (MODULE!symbol, or @0x%08x when no symbol names it), and where it lies in
// its module, so that a frame of a trap read without a module's symbol file
// can be matched with the named frame of another trap.
//
// A module's place in the process is known from its module entry: the
// address of its anchor symbol and its time stamp. Two traps of one build
// of a module (the same time stamp) have the anchor at the same offset from
// the module's base, so the distance of a frame from the anchor is its
// distance from the base plus a constant of the build. For a named frame
// that is its one place; a frame that no symbol names may lie in any module
// of the process whose symbol file was not loaded, and has a place for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/failing_record_choice.h"
#include "model/record.h"
#include "model/record_view.h"

namespace qmx {

// Where a frame lies: its module, its distance from the module's anchor
// (negative below it) and the module's time stamp (FILETIME ticks).
struct ModulePlace {
    std::string module;
    std::int64_t offset = 0;
    std::uint64_t time_stamp = 0;
    auto operator<=>(const ModulePlace&) const = default;
};

struct StackFrame {
    std::string name;  // as in the proto signature
    std::uint32_t address = 0;
    bool named = false;
    // A named frame in a module of the table: its place. An unnamed frame:
    // a place in each module of the process whose symbols were not loaded.
    std::vector<ModulePlace> places;
};

// The failing record's frames, top first, as the signature's step 2 and 3
// take them (at most SIGNATURE_FRAME_LIMIT, equal neighbours merged), with
// its signature.
struct TrapStack {
    std::string signature;
    std::string signature_id;
    std::string tag;
    std::vector<StackFrame> frames;
};

// A module of the process as a record's module list gives it.
struct ModuleFacts {
    std::size_t slot = 0;
    std::string module;
    std::uint32_t anchor_address = 0;
    std::uint64_t time_stamp = 0;
    bool loaded = false;  // its symbol file was loaded and the module relocated
};

// The modules of a listed module list that lie in the process.
std::vector<ModuleFacts> module_facts(const ModuleList& list);

// The frame of `resolved` among the modules of its record.
StackFrame stack_frame(const ResolvedAddress& resolved, const std::vector<ModuleFacts>& modules);

// A view that takes the frames of one trap file's records as the analysis
// hands them on, and keeps the failing record's stack. Needs an analysis
// that makes signatures (AnalysisSettings::signature_rules). Used on the
// analysis's thread alone.
class StackCollector final : public RecordView {
public:
    void begin_record(const RecordModel& record) override;
    void frame(const Frame& frame) override;
    void end_frames(const RecordModel& record) override;
    void stack_piece(std::span<const std::uint8_t>) override {}
    void end_record(const RecordModel&, bool) override {}

    // None when no record was handed on or the failing record has no signature.
    std::optional<TrapStack> result() const;

private:
    struct Pending {
        TrapStack stack;
        std::size_t taken = 0;  // frames offered, before merging
        bool signed_ = false;
    };
    void add(Pending& pending, const ResolvedAddress& resolved) const;

    std::vector<ModuleFacts> modules_;  // of the last listed module list
    FailingRecordChoice<Pending> choice_;
    Pending* current_ = nullptr;  // the record being handed on, when it may be the failing one
};

}  // namespace qmx
