// A trap file and its symbol files, built with the builder and analysed
// in-process: the records as the views get them, and the text report that
// the single run writes of each. The trap file stays open as long as the
// object, since a record's stack words may still lie in it.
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
    AnalysedTrap(const Bytes& trap, const std::map<std::string, Bytes>& symbol_files,
                 AnalysisSettings settings = {}, const std::string& trap_name = "in.trp")
        : trap_name_(trap_name), file_(trap) {
        for (const auto& [name, bytes] : symbol_files) directory_.write(name, bytes);
        settings.symbol_directory = directory_.path() + "\\";
        settings.module_list_every_record = trap_name.ends_with(".TRP");
        TrapAnalysis analysis(file_.reader(), settings);
        while (std::optional<RecordModel> record = analysis.next_record()) records.push_back(std::move(*record));
    }

    // The text of every record, presented to the text report one after the
    // other as the single run presents them.
    std::vector<RecordText> texts() const {
        std::vector<RecordText> texts;
        for (const RecordModel& record : records) {
            RecordText& text = texts.emplace_back();
            OutputStream standard_output(text.standard_output);
            OutputStream report(text.report);
            TextReport view(standard_output, report, trap_name_, 0);
            RecordView* views[] = {&view};
            present_record(record, views);
            standard_output.flush();
            report.flush();
        }
        return texts;
    }

    std::vector<RecordModel> records;

private:
    std::string trap_name_;
    ScratchDirectory directory_;
    BuiltTrapFile file_;
};

}  // namespace qmx::testing
