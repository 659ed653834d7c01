// The JSON report: one document per trap file, the view of the analysed
// records that tools read. Its form is fixed by
// schema/qmxtrap-report.schema.json (the schema version below), and it is
// written as the records come, so that it streams: what is known only at
// the end of the run (how it ended) comes after the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_writer.h"
#include "json/word_spool.h"
#include "model/failing_record_choice.h"
#include "model/record_view.h"
#include "model/report_end.h"
#include "platform/output_stream.h"

namespace qmx {

inline constexpr std::string_view JSON_SCHEMA_VERSION = "1.3";

// What the document says about the run as a whole.
struct JsonRunInfo {
    std::string tool_version;
    std::string input_path;
    std::optional<std::uint64_t> input_size;  // known for a regular file
    bool module_list_every_record = false;
    bool version_mode = false;
    std::string symbol_directory;
    // The bias that turns the dump time into UTC, and where it came from:
    // the one in force on this machine now, or --dump-utc-offset.
    long long utc_offset_seconds = 0;
    bool utc_offset_from_option = false;
    bool stack_hex = true;  // false with --json-stack=none
};

// The classification of a record that may be the failing one.
struct FailingClassification {
    std::size_t record = 0;
    Classification classification;
};

class JsonReport final : public RecordView {
public:
    // Writes the opening of the document.
    JsonReport(OutputStream& out, JsonRunInfo info);

    void begin_record(const RecordModel& record) override;
    void frame(const Frame& frame) override;
    void end_frames(const RecordModel& record) override;
    void stack_piece(std::span<const std::uint8_t> bytes) override;
    void end_record(const RecordModel& record, bool stack_whole) override;

    // Closes the records and writes how the run ended, with the lines the
    // driver wrote on standard output at its end, the crash signature of the
    // trap file (none: null), the failing record's classification and the
    // signature's known issue, then ends the document.
    void finish(const ReportEnd& end, const std::vector<std::string>& end_messages,
                const std::optional<CrashSignature>& signature = std::nullopt);

private:
    OutputStream& out_;
    JsonWriter json_;
    JsonRunInfo info_;
    bool stack_open_ = false;
    FailingRecordChoice<FailingClassification> failing_;
    bool frames_open_ = false;
    std::size_t frame_index_ = 0;
    WordSpool invalid_frames_;  // the frame pointers of this record's invalid frames, for its messages
};

}  // namespace qmx
