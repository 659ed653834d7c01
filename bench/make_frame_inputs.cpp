// Writes the inputs of bench/run_frame_benchmarks.sh: trap files of one
// record whose call chain has many frames (short symbol names), and the
// symbol files they are named with.
//
//   make_frame_inputs [--name-length N] <data directory> <frame count>...
//
// writes symbols/<module>.dbg and FRAMES-<count>.trp for every count; with
// --name-length, the routine every frame is in has a name of N characters
// (1 to 65535) instead of its short one. The
// record faults in the exception handler, so that its first stack word is
// the look-ahead frame, read past the whole list. Frames are written as they
// are made, so no count needs them in memory.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "trap_builder.h"
#include "triage_world.h"

namespace {

using namespace qmx::testing;
using namespace qmx::testing::world;
namespace fs = std::filesystem;

// The record's bytes after the FrameEntry list: the terminator, word_count 2
// and two stack words.
constexpr std::size_t TAIL_BYTES = 16;

RecordFields faulting_record() {
    RecordFields record = thread_at(RTKXHNDL + 0x10);
    record.exception = access_violation(RTKXHNDL + 0x10, 0, 0);
    record.header.code_address = RTKXHNDL + 0x10;
    record.code = Bytes{0x8B, 0x11, 0xC3};
    record.stack_words = {SQL_FETCH_ROW + 0x12, 0};
    return record;
}

void put_u32(std::ofstream& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    out.write(bytes, 4);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t name_length = 0;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--name-length") {
        name_length = std::stoul(argv[2]);
        first = 3;
    }
    if (argc < first + 2 || (first == 3 && (name_length == 0 || name_length > 65535))) {
        std::fprintf(stderr, "usage: make_frame_inputs [--name-length N] <data directory> <frame count>...\n");
        return 2;
    }
    const fs::path out = argv[first];
    fs::create_directories(out / "symbols");
    std::map<std::string, Bytes> files = symbol_files();
    if (name_length > 0) {
        // The frames' routine, sql_execute, and its neighbours in QMXSQL.
        std::string name = "sql_execute_";
        name.resize(name_length, 'x');
        files["QMXSQL.dbg"] = build_symbol_file(BUILD_TIME, {{0x5000, "sql_dispatch_table", "sqldisp.c"},
                                                             {0x5400, name, "sqlexec.c"},
                                                             {0x5800, "sql_fetch_row", "sqlexec.c"},
                                                             {0x6000, "sql_parse", "sqlparse.c"}});
    }
    for (const auto& [name, bytes] : files) {
        std::ofstream file(out / "symbols" / name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const Bytes record = build_trap_file({faulting_record()});
    for (int i = first + 1; i < argc; ++i) {
        const std::uint64_t count = std::stoull(argv[i]);
        std::ofstream file(out / ("FRAMES-" + std::string(argv[i]) + ".trp"), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(record.data()),
                   static_cast<std::streamsize>(record.size() - TAIL_BYTES));
        for (std::uint64_t f = 0; f < count; ++f) {
            put_u32(file, 0x00100000u + 4u * static_cast<std::uint32_t>(f));  // rising frame pointers: all valid
            put_u32(file, SQL_EXECUTE + 0x2A);
            put_u32(file, 1);
            put_u32(file, 2);
            put_u32(file, 0);
        }
        file.write(reinterpret_cast<const char*>(record.data() + record.size() - TAIL_BYTES), TAIL_BYTES);
        if (!file) {
            std::fprintf(stderr, "make_frame_inputs: cannot write the trap file of %s frames\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
