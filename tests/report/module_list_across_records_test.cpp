// Symbol files that appear while a run goes on: a file that is missing is
// looked for again in every record's module list, so a file copied into the
// symbol directory between two records is found by the second, under its
// exact name or in another letter case, also after the directory was listed
// for the first. Records analysed in-process, one at a time, with the symbol
// files of a list loaded on one thread and on four.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "analysis/trap_analysis.h"
#include "built_trap_file.h"
#include "report/module_list_section.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::BuiltTrapFile;
using testing::ModuleFields;
using testing::RecordFields;
using testing::ScratchDirectory;

const std::uint64_t STAMP = testing::file_time_of(2026, 11, 30, 18, 42, 10);

RecordFields record_of_krn_and_mem() {
    RecordFields record;
    record.modules = {ModuleFields{0, 1, 0x30000250, STAMP, "C:\\QMX\\BIN\\QMXKRN.DLL"},
                      ModuleFields{0, 2, 0x40000010, STAMP, "C:\\QMX\\BIN\\QMXMEM.DLL"}};
    record.stack_words = {0x11111111};
    return record;
}

struct Arrival {
    std::string file_name;  // as it is copied in
    unsigned threads;
};

class ModuleListAcrossRecords : public ::testing::TestWithParam<Arrival> {
protected:
    ModuleListAcrossRecords() : out_(standard_output_) {}

    AnalysisSettings settings() const {
        AnalysisSettings settings;
        settings.symbol_directory = symbols.path() + "\\";
        settings.module_list_every_record = true;  // as for a file named *.TRP
        settings.symbol_threads = GetParam().threads;
        return settings;
    }

    // The text of the next record's module list, its date warnings written
    // to standard output.
    std::string module_list_of_next_record(TrapAnalysis& analysis) {
        const std::optional<RecordModel> record = analysis.next_record();
        if (!record) {
            ADD_FAILURE() << "no record";
            return {};
        }
        EXPECT_FALSE(record->cut_short);
        std::string list;
        OutputStream report(list);
        write_module_list_text(out_, report, *record->modules, true);
        report.flush();
        return list;
    }

    const std::string& standard_output() {
        out_.flush();
        return standard_output_;
    }

    ScratchDirectory symbols;

private:
    std::string standard_output_;
    OutputStream out_;
};

TEST_P(ModuleListAcrossRecords, AFileCopiedInBetweenTwoRecordsIsFoundByTheSecond) {
    symbols.write("QMXSRV.dbg", testing::build_symbol_file(STAMP, {{0x1000, "main", "srv"}}));
    symbols.write("QMXMEM.dbg", testing::build_symbol_file(STAMP, {{0x10, "qmx_module_anchor", "mem"}}));
    BuiltTrapFile trap(testing::build_trap_file({record_of_krn_and_mem(), record_of_krn_and_mem()}));
    TrapAnalysis analysis(trap.reader(), settings());

    const std::string path = symbols.path() + "\\QMXKRN.dbg";
    const std::string exe_and_heading =
        "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\n\n\nDLL Addresses:\n--------------\n\n";
    const std::string mem =
        "\nThe DLL is <C:\\QMX\\BIN\\QMXMEM.DLL>\n"
        "DLL <QMXMEM  > is loaded <40000000, 40000010> <qmx_module_anchor> address is 40000010\n";
    const std::string closing = "\n++++++++++++++++++++++++++++++++++++++++++++\n";
    const std::string warning =
        "WARNING .date mismatch for QMXKRN [dbg = 01/01/1601 00:00:00] [trapfile = 11/30/2026 18:42:10]\n";
    EXPECT_EQ(module_list_of_next_record(analysis),
              exe_and_heading + "\nThe DLL is <C:\\QMX\\BIN\\QMXKRN.DLL>\n" + "Can't open " + path +
                  " rc = " + std::to_string(ENOENT) + "\n" +
                  "DLL <QMXKRN  > is loaded <00000000, 00000000> <krn_entry_point> address is 30000250\n" + warning +
                  mem + closing);

    symbols.write(GetParam().file_name,
                  testing::build_symbol_file(STAMP, {{0x250, "krn_entry_point", "krn"}, {0x600, "krn_loop", "krn"}}));
    EXPECT_EQ(module_list_of_next_record(analysis),
              exe_and_heading + "\nThe DLL is <C:\\QMX\\BIN\\QMXKRN.DLL>\n" +
                  "DLL <QMXKRN  > is loaded <30000000, 30000600> <krn_entry_point> address is 30000250\n" + mem +
                  closing);
    EXPECT_EQ(standard_output(), warning);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ModuleListAcrossRecords,
                         ::testing::Values(Arrival{"QMXKRN.dbg", 1}, Arrival{"QMXKRN.dbg", 4}, Arrival{"qmxkrn.DBG", 1},
                                           Arrival{"qmxkrn.DBG", 4}),
                         [](const ::testing::TestParamInfo<Arrival>& info) {
                             std::string name = info.param.file_name == "QMXKRN.dbg" ? "exact_name" : "other_case";
                             return name + "_on_" + std::to_string(info.param.threads) + "_threads";
                         });

}  // namespace
}  // namespace qmx
