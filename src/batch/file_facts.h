// What the batch's summaries say of each input, and the view that takes it
// from the records of a run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/exit_status.h"
#include "model/record_view.h"
#include "model/report_end.h"
#include "model/failing_record_choice.h"
#include "trapfile/layouts.h"

namespace qmx {

// The failing record (the crash signature's) as the summaries show it.
struct FailingRecordFacts {
    std::size_t index = 0;
    TrapHeader header;
    std::optional<EXCEPTION_RECORD> exception;
    std::optional<Classification> classification;  // by the severity rules
};

// Takes from every record of one trap file what the summaries need: the
// failing record's facts and where the file was cut short.
class FileFactsView final : public RecordView {
public:
    void begin_record(const RecordModel&) override {}
    void frame(const Frame&) override {}
    void end_frames(const RecordModel& record) override;
    void stack_piece(std::span<const std::uint8_t>) override {}
    void end_record(const RecordModel& record, bool stack_whole) override;

    const std::optional<FailingRecordFacts>& failing() const { return choice_.chosen(); }
    const std::optional<RecordElement>& cut_short() const { return cut_short_; }

private:
    FailingRecordChoice<FailingRecordFacts> choice_;
    std::optional<RecordElement> cut_short_;
};

// What became of an input.
enum class InputState {
    reported,    // its run read it (to its end, a cut, or an output failure)
    unreadable,  // it could not be opened (missing, a directory, no permission)
    skipped,     // an output of it exists, and --force was not given
    refused,     // an output of it would be an input of the batch
};

struct FileSummary {
    std::size_t index = 0;  // in argument order
    std::string input;      // as given
    std::string name;       // of its outputs in the output directory
    InputState state = InputState::reported;
    // For a file not reported: why (for skipped and refused the output it
    // concerns), as standard error says it without "qmxtrap: ".
    std::string reason;
    // The first earlier input that is the same file (by identity), if any.
    std::optional<std::size_t> duplicate_of;

    // The outputs written (put in place under their names), and whether every
    // output the run began was written whole.
    bool report_written = false;
    bool standard_output_written = false;
    bool json_written = false;
    bool outputs_whole = true;

    // Once it ran: its exit status as a single run gives it, how it ended.
    std::optional<int> exit_status;
    RunEnd end = RunEnd::normal_end;
    ReportEnd report_end;
    std::optional<RecordElement> cut_short;
    std::optional<CrashSignature> signature;
    std::optional<FailingRecordFacts> failing;
    // The lines its run wrote on standard error, as written.
    std::vector<std::string> messages;
};

// Whether the file's records were read: it was reported, and its run got as
// far as reading (an output that could not be opened ends it before).
inline bool records_were_read(const FileSummary& file) {
    return file.state == InputState::reported && file.end != RunEnd::file_not_opened;
}

// The summaries' word for a state: "reported", "unreadable", "skipped", "refused".
std::string_view input_state_name(InputState state);

// How the file counts in the batch's exit status.
BatchEnd batch_end_of(const FileSummary& file);

// The summaries' word for how the file ended: "end_of_file", "cut_short",
// "write_failure", "unreadable", "skipped", "refused".
std::string_view end_word(const FileSummary& file);

}  // namespace qmx
