// The text report: the view of analysed records that users read, grep and
// diff, with the messages that go to standard output in their places.
#pragma once

#include <string>
#include <string_view>

#include "model/record_view.h"
#include "platform/output_stream.h"
#include "report/stack_dump_section.h"

namespace qmx {

class TextReport final : public RecordView {
public:
    // `report` may be `standard_output` itself. `utc_bias_seconds` gives the
    // version report's local times.
    TextReport(OutputStream& standard_output, OutputStream& report, std::string input_path, long long utc_bias_seconds);

    void begin_record(const RecordModel& record) override;
    void frame(const Frame& frame) override;
    void end_frames(const RecordModel& record) override;
    void stack_piece(std::span<const std::uint8_t> bytes) override;
    void end_record(const RecordModel& record, bool stack_whole) override;

    // The line on standard output after the last record of a file that
    // ended where no whole header was left.
    void end_of_file();

private:
    void begin_full_record(const RecordModel& record);

    OutputStream& standard_output_;
    OutputStream& report_;
    std::string input_path_;
    long long utc_bias_seconds_;
    StackDumpText stack_;
};

// "end of processing for file <input path>" with its line end: the last line
// of a run that reported every record.
std::string end_of_file_line(std::string_view input_path);

}  // namespace qmx
