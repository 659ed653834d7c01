// Trap files for the batch tests, built from the triage world's process
// (tests/support/triage_world.h), and a fixture that runs batches and single
// runs over them in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "json_documents.h"
#include "tool_runner.h"
#include "triage_world.h"

namespace qmx::batch_testing {

using namespace testing::world;
using testing::Bytes;
using testing::DumpTime;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// The read through a null pointer in sql_execute, of process `pid` at `time`.
inline RecordFields read_fault(std::uint32_t pid, DumpTime time) {
    RecordFields record = sql_read_fault();
    record.header.pid = pid;
    record.header.dump_time = time;
    return record;
}

// A write through freed memory in rtk_alloc, called from server_loop.
inline RecordFields write_fault(std::uint32_t pid, DumpTime time) {
    RecordFields record = thread_at(RTK_ALLOC + 8);
    record.header.pid = pid;
    record.header.tid = 4420;
    record.header.dump_time = time;
    record.exception = access_violation(RTK_ALLOC + 8, 1, 0xFEEEFEF2);
    record.frames = {frame(0, SERVER_LOOP + 0x10)};
    record.stack_words = {0x0012FF30, SERVER_LOOP + 0x10, 0xFEEEFEEE};
    return record;
}

inline const DumpTime EARLY{2026, 12, 2, 1, 22, 14, 3, 512};
inline const DumpTime LATE{2027, 1, 3, 12, 9, 30, 0, 250};

inline Bytes read_fault_file(std::uint32_t pid, DumpTime time) {
    return testing::build_trap_file({read_fault(pid, time), waiting_thread(2744)});
}

inline Bytes cut_in_the_stack_dump(const RecordFields& record) {
    const Bytes whole = testing::build_record(record);
    return Bytes(whole.begin(), whole.end() - 3);
}

inline Bytes cut_in_the_module_list(RecordFields record) {
    record.header.module_count = 5;  // two entries more than follow
    return testing::build_record(record);
}

// The inputs of the damaged batch, as given on its command line.
inline const std::vector<std::string> DAMAGED_BATCH{
    "a.trp",     "b/a.trp",   "write.trp",  "cut.trp",     "modules-cut.trp",
    "empty.trp", "short.trp", "folder.trp", "missing.trp", "./a.trp",
};

class BatchTest : public ::testing::Test {
protected:
    BatchTest() { write_symbol_directory(dir); }

    // The files of DAMAGED_BATCH: complete ones, two of one fault under one
    // name in two directories, one cut in the stack dump, one in the module
    // list, an empty one, one too short for a header, a directory, a missing
    // one, and the first again by another path.
    void write_damaged_batch() {
        std::filesystem::create_directories(dir.file("b"));
        std::filesystem::create_directories(dir.file("folder.trp"));
        dir.write("a.trp", read_fault_file(2168, EARLY));
        dir.write("b/a.trp", read_fault_file(3300, LATE));
        dir.write("write.trp", testing::build_trap_file({write_fault(4410, EARLY)}));
        dir.write("cut.trp", cut_in_the_stack_dump(write_fault(4411, LATE)));
        dir.write("modules-cut.trp", cut_in_the_module_list(read_fault(5000, LATE)));
        dir.write("empty.trp", Bytes{});
        dir.write("short.trp", Bytes(10, 0x41));
    }

    ToolRun tool(const std::vector<std::string>& arguments, ToolOptions options = {}) const {
        options.working_directory = dir.path();
        options.environment["TZ"] = "UTC";
        return testing::run_tool(arguments, options);
    }

    // qmxtrap --batch -o OUTDIR -p syms OPTIONS FILES...
    ToolRun batch(const std::string& outdir, const std::vector<std::string>& options,
                  const std::vector<std::string>& files, ToolOptions tool_options = {}) const {
        std::vector<std::string> arguments{"--batch", "-o", outdir, "-p", "syms"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), files.begin(), files.end());
        return tool(arguments, tool_options);
    }

    // Every file under a directory of the scratch directory, by its path
    // there, with its bytes.
    std::map<std::string, std::string> files_in(const std::string& name) const {
        std::map<std::string, std::string> files;
        const std::filesystem::path root = dir.file(name);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                files[entry.path().lexically_relative(root).generic_string()] =
                    testing::read_whole(entry.path().string());
            }
        }
        return files;
    }

    ScratchDirectory dir;
};

// Keeps a copy of summary lines for the suite's check against the batch
// schema (BatchLines.MatchTheSchema).
inline void keep_batch_lines(const std::string& text) {
    std::ofstream(testing::kept_document_path(QMXTRAP_BATCH_DOCUMENTS, "jsonl"), std::ios::binary) << text;
}

}  // namespace qmx::batch_testing
