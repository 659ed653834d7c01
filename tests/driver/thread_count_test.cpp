// Whole reports of built trap files with the symbol files of every module
// list loaded on one thread and on four (the analysis and its views run
// in-process), and by the built tool, which uses a thread per CPU: the same
// text report, the same JSON report and the same end every time.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/trap_analysis.h"
#include "json/json_report.h"
#include "model/record_view.h"
#include "platform/file_closer.h"
#include "report/text_report.h"
#include "odd_symbol_files.h"
#include "platform_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;
using testing::FrameFields;
using testing::ModuleFields;
using testing::RecordFields;
using testing::ScratchDirectory;

const std::uint64_t STAMP = testing::file_time_of(2026, 11, 30, 18, 42, 10);

struct Outcome {
    std::string output;  // standard output, which also carries the report
    std::string json;    // the JSON report (in-process runs)
    std::size_t records = 0;
    std::optional<RecordElement> cut_short;  // of the last record
    int status = -1;                         // the tool's exit status
};

// The analysis of the trap file, each record presented to the text report
// and the JSON report as the driver presents it, with `threads` threads for
// the symbol files.
Outcome run_in_process(const std::string& trap_path, const std::string& symbol_directory, unsigned threads) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(trap_path.c_str(), "rb"));
    if (!file) return {};
    TrapReader trap(file.get(), std::filesystem::file_size(trap_path));
    AnalysisSettings settings;
    settings.symbol_directory = symbol_directory + "\\";
    settings.module_list_every_record = trap_path.ends_with(".TRP");
    settings.symbol_threads = threads;
    TrapAnalysis analysis(trap, settings);

    Outcome outcome;
    OutputStream out(outcome.output);
    OutputStream json_out(outcome.json);
    TextReport text(out, out, trap_path, 0);
    JsonReport json(json_out, JsonRunInfo{});
    RecordView* views[] = {&text, &json};
    ReportEnd end;
    while (const std::optional<PresentedRecord> presented = analysis.present_next_record(views)) {
        outcome.cut_short = presented->record.cut_short;
        if (presented->record.cut_short) break;
    }
    if (!outcome.cut_short) text.end_of_file();
    end.records = outcome.records = analysis.records_read();
    json.finish(end, {});
    out.flush();
    json_out.flush();
    return outcome;
}

Outcome run_tool(const std::string& trap_path, const std::string& symbol_directory) {
    testing::ToolOptions options;
    options.environment["TZ"] = "UTC0";
#if !defined(_WIN32)
    options.wrapper = {"timeout", "60"};  // a run that waits on a FIFO fails instead of hanging
#endif                                    // Windows has no FIFO to wait on, nor the timeout command
    const testing::ToolRun run = testing::run_tool({"-p", symbol_directory, trap_path}, options);
    Outcome outcome;
    outcome.output = run.standard_output;
    outcome.status = run.status;
    return outcome;
}

// A file whose last record claims more bytes than the file holds.
Bytes cut_file() {
    Bytes file = build_symbol_file(STAMP, {{0x10, "qmx_module_anchor", "log"}, {0x80, "log_write", "log"}});
    testing::put_u32(file, 0x200);
    testing::put_u16(file, 300);
    file.insert(file.end(), {'l', 'o', 's', 't'});
    return file;
}

// Symbol files of every kind: whole files (one named in another letter
// case), a directory, a FIFO without a writer, a device, an empty file, a
// file cut short, a missing file and a link to nothing.
void write_symbol_files(const ScratchDirectory& symbols) {
    symbols.write("QMXSRV.dbg", build_symbol_file(STAMP, {{0x1000, "main", "srv"}, {0x2340, "srv_end", "srv"}}));
    symbols.write("QMXSYS.dbg", build_symbol_file(STAMP, {{0x100, "qmx_module_anchor", "rtkinit.c"},
                                                          {0x180, "rtk_second_anchor", "rtkinit.c"},
                                                          {0x400, "rtkxhndl", "rtkxhndl.c"},
                                                          {0x480, "rtk_work", "rtkwork.c"}}));
    symbols.write("qmxkrn.DBG", build_symbol_file(STAMP, {{0x250, "krn_entry_point", "krn.c"},
                                                          {0x600, "krn_loop", "krnloop.c"},
                                                          {0x640, "krn_wait", "krnloop.c"}}));
    testing::write_odd_symbol_files(symbols, cut_file());
}

ModuleFields entry(std::uint32_t row, std::uint32_t anchor_address, const std::string& name) {
    return ModuleFields{0, row, anchor_address, STAMP, "C:\\QMX\\BIN\\" + name + ".DLL"};
}

// Every row of the files above, QMXCAT (missing) twice, and a row outside
// the table.
std::vector<ModuleFields> every_module() {
    return {entry(0, 0x10000100, "QMXSYS"), entry(1, 0x30000250, "QMXKRN"),  entry(2, 0x40000000, "QMXMEM"),
            entry(3, 0x41000000, "QMXIO"),  entry(4, 0x42000000, "QMXNET"),  entry(5, 0x43000000, "QMXLOCK"),
            entry(6, 0x44000010, "QMXLOG"), entry(7, 0x45000000, "QMXCAT"),  entry(9, 0x46000000, "QMXOPT"),
            entry(7, 0, "QMXCAT"),          entry(53, 0x20000180, "QMXSYS"), entry(60, 0x47000000, "ODD")};
}

// A record whose frames return into the modules, the executable and nowhere.
RecordFields thread_record(std::uint32_t tid, std::vector<ModuleFields> modules) {
    RecordFields record;
    record.header.tid = tid;
    record.modules = std::move(modules);
    record.frames = {
        FrameFields{0x0012FF40, 0x10000410, 1, 2, 0x30000620}, FrameFields{0x0012FF60, 0x30000610, 3, 4, 5},
        FrameFields{0x0012FF80, 0x20000490, 6, 7, 8},          FrameFields{0x0012FFA0, 0x44000090, 9, 10, 11},
        FrameFields{0x0012FFC0, 0x7C801000, 12, 13, 14},       FrameFields{0, 0x00401100, 0, 0, 0}};
    record.stack_words = {0x0012FF60, 0x10000410, 0x64636261};
    return record;
}

struct Case {
    std::string name;
    std::string trap_name;
    std::function<Bytes()> trap;
    int status;  // of the tool
};

std::vector<Case> cases() {
    return {
        {"every_kind_in_every_record", "many.TRP",
         [] {
             return testing::build_trap_file({thread_record(1, every_module()), thread_record(2, every_module()),
                                              thread_record(3, every_module())});
         },
         4},
        {"only_the_first_list_of_a_trp_less_name", "many.trp",
         [] {
             return testing::build_trap_file({thread_record(1, every_module()), thread_record(2, every_module())});
         },
         4},
        {"a_list_cut_short", "cut.TRP",
         [] {
             RecordFields second = thread_record(2, every_module());
             second.header.module_count = 20;  // eight entries fewer than it claims, then the file ends
             Bytes bytes = testing::build_trap_file({thread_record(1, every_module())});
             const Bytes cut = testing::build_record(second);
             const std::size_t kept = testing::build_trap_header(second).size() + 12 * 280;  // twelve whole entries
             bytes.insert(bytes.end(), cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(kept));
             return bytes;
         },
         8},
    };
}

class ThreadCount : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadCount, TheWholeReportIsTheSameOnOneThreadOnFourAndInTheTool) {
    ScratchDirectory symbols;
    ScratchDirectory work;
    write_symbol_files(symbols);
    const std::string trap_path = work.file(GetParam().trap_name);
    work.write(GetParam().trap_name, GetParam().trap());

    const Outcome one = run_in_process(trap_path, symbols.path(), 1);
    const Outcome four = run_in_process(trap_path, symbols.path(), 4);
    const Outcome tool = run_tool(trap_path, symbols.path());
    EXPECT_EQ(four.output, one.output);
    EXPECT_EQ(four.json, one.json);
    EXPECT_EQ(four.records, one.records);
    EXPECT_EQ(four.cut_short, one.cut_short);
    EXPECT_EQ(tool.output, one.output);
    EXPECT_EQ(tool.status, GetParam().status);
    EXPECT_EQ(one.cut_short.has_value(), GetParam().status == 8);
    // The runs reached the symbol files and wrote whole records.
    EXPECT_NE(one.output.find("offset: 00000010 in <rtkxhndl>  <rtkxhndl.c>"), std::string::npos);
    const std::string directory_refused =
        "Can't open " + symbols.path() + "\\QMXMEM.dbg rc = " + std::to_string(testing::DIRECTORY_AS_FILE) + "\n";
    EXPECT_NE(one.output.find(directory_refused), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ThreadCount, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace qmx
