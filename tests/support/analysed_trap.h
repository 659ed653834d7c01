// A trap file and its symbol files, built with the builder, written to a
// scratch directory and analysed in-process: the records as the views get
// them. The trap file stays open as long as the object, since a record's
// stack words may still lie in it.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/trap_analysis.h"
#include "platform/file_closer.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing {

class AnalysedTrap {
public:
    // `symbol_files` maps file names ("QMXSRV.dbg") to their bytes;
    // `trap_name` decides whether every record lists its modules (*.TRP).
    AnalysedTrap(const Bytes& trap, const std::map<std::string, Bytes>& symbol_files,
                 AnalysisSettings settings = {}, const std::string& trap_name = "in.trp") {
        for (const auto& [name, bytes] : symbol_files) directory_.write(name, bytes);
        directory_.write(trap_name, trap);
        file_.reset(std::fopen(directory_.file(trap_name).c_str(), "rb"));
        reader_ = std::make_unique<TrapReader>(file_.get(), trap.size());
        settings.symbol_directory = directory_.path() + "\\";
        settings.module_list_every_record = trap_name.ends_with(".TRP");
        TrapAnalysis analysis(*reader_, settings);
        while (std::optional<RecordModel> record = analysis.next_record()) records.push_back(std::move(*record));
    }

    std::vector<RecordModel> records;

private:
    ScratchDirectory directory_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<TrapReader> reader_;
};

}  // namespace qmx::testing
