// A trap file and its symbol files, built with the builder and analysed
// in-process as the single run analyses it: the records as the views get
// them (without their frames, which stream past), the frames each record
// handed on, and the text report that the single run writes of each record,
// made while the analysis presents it. The trap file stays open as long as
// the object, since a record's stack words may still lie in it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "analysis/trap_analysis.h"
#include "built_trap_file.h"
#include "model/record_view.h"
#include "platform/output_stream.h"
#include "report/text_report.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing {

// What the text report of one record wrote to standard output and what it
// wrote to the report (an outfile of its own).
struct RecordText {
    std::string standard_output;
    std::string report;
};

class AnalysedTrap {
public:
    // `symbol_files` maps file names ("QMXSRV.dbg") to their bytes;
    // `trap_name` decides whether every record lists its modules (*.TRP).
    AnalysedTrap(const Bytes& trap, const std::map<std::string, Bytes>& symbol_files, AnalysisSettings settings = {},
                 const std::string& trap_name = "in.trp")
        : file_(trap) {
        for (const auto& [name, bytes] : symbol_files) directory_.write(name, bytes);
        settings.symbol_directory = directory_.path() + "\\";
        settings.module_list_every_record = trap_name.ends_with(".TRP");
        TrapAnalysis analysis(file_.reader(), settings);
        for (;;) {
            RecordText text;
            FrameCollector frames;
            std::optional<PresentedRecord> presented;
            {
                OutputStream standard_output(text.standard_output);
                OutputStream report(text.report);
                TextReport view(standard_output, report, trap_name, 0);
                RecordView* views[] = {&view, &frames};
                presented = analysis.present_next_record(views);
                standard_output.flush();
                report.flush();
            }
            if (!presented) break;
            records.push_back(std::move(presented->record));
            record_frames.push_back(std::move(frames.frames));
            texts_.push_back(std::move(text));
        }
    }

    // The text of every record, as the text report wrote it while the
    // analysis presented the record.
    const std::vector<RecordText>& texts() const { return texts_; }

    std::vector<RecordModel> records;
    std::vector<std::vector<Frame>> record_frames;  // of each record, in order

private:
    struct FrameCollector final : RecordView {
        void begin_record(const RecordModel&) override {}
        void frame(const Frame& frame) override { frames.push_back(frame); }
        void end_frames(const RecordModel&) override {}
        void stack_piece(std::span<const std::uint8_t>) override {}
        void end_record(const RecordModel&, bool) override {}
        std::vector<Frame> frames;
    };

    ScratchDirectory directory_;
    BuiltTrapFile file_;
    std::vector<RecordText> texts_;
};

}  // namespace qmx::testing
