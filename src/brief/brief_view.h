// The brief summary of a trap file (--brief): one screen for the failing
// record, one line for each other record, for a reader who triages many
// files. Never the stack's bytes. For example:
//
//   examples/sample.trp: 2 records, complete (4), release 001a, C:\QMX\BIN\QMXSRV.EXE
//   Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb, detail c3af200dcf4b5107]
//              known: BUG-1234, fixed in 001c
//   Severity   low  read-near-null: read of 00000000 through ecx = 00000000
//   Record 0   2026-12-01 22:14:03.512  pid 2168 tid 3012
//   Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, read of 00000000 at 10400425
//   Failing    QMXSQL!sql_execute+0x25  mov edx, dword ptr [ecx]
//   Chain      0 QMXSQL!sql_execute+0x2a
//              1 QMXSYS!rtkxhndl+0x50  handler arg QMXSQL!sql_fetch_row+0x12
//              2 invalid entry (ebp 0012FF48)
//              3 QMXSRV!dispatch_request+0x5
//              4 QMXSRV!server_loop+0x10
//   Modules    QMXMEM time stamp mismatch (dbg 2026-10-02, trap 2026-11-30); QMXNET anchor not found
//   Cause      null-pointer read of 00000000 through ecx = 00000000 (likely)
//   Threads    record 1: tid 2744, NO_EXCEPTION, at QMXSYS!rtk_process_setup+0x4
//
// The failing record is the crash signature's (model/failing_record_choice.h).
// Its part is at most BRIEF_FAILING_LINES lines, the file's line included,
// and the BRIEF_LINES_ON_TOP lines of the known issue (when the signature
// matches one) and of the severity (the classification,
// analysis/severity_rules.h) on top: the chain
// (and the stack scan, shown when the chain has no valid frame) is cut to
// fit, its last line saying how many frames were left out. Then up to
// BRIEF_OTHER_RECORDS lines for the other records and a line with the count
// of the rest (BRIEF_OTHER_LINES); BRIEF_MOST_LINES in all. Everything is written at the end, when how the run ended is
// known.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/record_view.h"
#include "model/report_end.h"
#include "platform/output_stream.h"
#include "model/failing_record_choice.h"

namespace qmx {

inline constexpr std::size_t BRIEF_FAILING_LINES = 20;
// The lines on top of BRIEF_FAILING_LINES: the known issue's and the severity's.
inline constexpr std::size_t BRIEF_LINES_ON_TOP = 2;
inline constexpr std::size_t BRIEF_OTHER_RECORDS = 10;
// The lines of the other records: one each, then one with the count of the rest.
inline constexpr std::size_t BRIEF_OTHER_LINES = BRIEF_OTHER_RECORDS + 1;
// The most lines a summary has.
inline constexpr std::size_t BRIEF_MOST_LINES = BRIEF_FAILING_LINES + BRIEF_LINES_ON_TOP + BRIEF_OTHER_LINES;
// The label of the first line of the other records.
inline constexpr std::string_view BRIEF_OTHER_RECORDS_LABEL = "Threads";

struct BriefRunInfo {
    std::string input_path;  // as given
};

// What the summary keeps of a record that may turn out to be the failing one.
struct BriefFailingPart {
    std::size_t record = 0;
    std::string release_and_program;
    std::vector<std::string> heading_lines;  // Record, Exception, Failing
    // The chain's lines without the label: the first BRIEF_FAILING_LINES of
    // them, which is all the summary can show, and how many there are.
    std::vector<std::string> chain_lines;
    std::uint64_t chain_line_count = 0;
    bool chain_has_valid_frame = false;
    std::vector<std::string> scan_lines;    // without the label; only when shown
    std::uint64_t scan_words_left_out = 0;  // found beyond the words the scan lists
    std::optional<std::string> modules_line;
    std::optional<std::string> cause_line;
    std::optional<std::string> severity_line;
};

class BriefView final : public RecordView {
public:
    BriefView(OutputStream& out, BriefRunInfo info);

    void begin_record(const RecordModel& record) override;
    void frame(const Frame& frame) override;
    void end_frames(const RecordModel& record) override;
    void stack_piece(std::span<const std::uint8_t>) override {}
    void end_record(const RecordModel& record, bool stack_whole) override;

    // Writes the summary: how the run ended (with its exit status) and the
    // signature of the file (none when it holds no record).
    void finish(const ReportEnd& end, const std::optional<CrashSignature>& signature);

private:
    BriefFailingPart failing_part(const RecordModel& record) const;
    void add_chain_line(std::string line);

    OutputStream& out_;
    BriefRunInfo info_;
    std::optional<std::string> module_problems_;  // of the last module list worked out
    FailingRecordChoice<BriefFailingPart> failing_;
    BriefFailingPart* filling_ = nullptr;  // the part of the record being presented, when it is kept
    std::uint64_t frame_index_ = 0;
    // One line for each of the first records, for the list of the others.
    std::vector<std::pair<std::size_t, std::string>> record_lines_;
    std::size_t records_ = 0;
    std::optional<RecordElement> cut_;
};

// Text from a file on one line: control bytes (below 0x20, and 0x7F) as
// \xNN, so that no name breaks a line of a summary.
std::string printable_text(std::string_view text);

// A resolved address as the brief names it: MODULE!symbol+0xOFF, or
// "XXXXXXXX (no symbols)".
std::string brief_location(const ResolvedAddress& resolved);

}  // namespace qmx
