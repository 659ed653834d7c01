// Two releases of the product whose symbol files name the same addresses
// differently, their trap files, and the runs of the tool over them with a
// store of symbol files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing::stores {

struct Release {
    std::uint16_t number;  // as the trap header holds it
    std::string text;      // as the report prints it
    std::uint64_t built;   // the time stamp of its symbol files and modules
    std::string key;       // that stamp as the store's key
    std::string suffix;    // of its routine names
};

inline const Release RELEASE_A{0x1a, "001a", file_time_of(2026, 10, 1, 9, 0, 12), "20261001T0900Z", "a"};
inline const Release RELEASE_B{0x1b, "001b", file_time_of(2026, 11, 2, 10, 30, 40), "20261102T1030Z", "b"};

// QMXSYS (row 0) from qmx_module_anchor at 0x10001000; the executable at 0x400000.
inline constexpr std::uint32_t SYS_ANCHOR = 0x10001000;
inline constexpr std::uint32_t SYS_FAULT = 0x10002010;
inline constexpr std::uint32_t SYS_CALLER = 0x10002410;
inline constexpr std::uint32_t EXE_CALLER = 0x401010;

inline std::map<std::string, Bytes> symbol_files(const Release& release) {
    return {
        {"QMXSRV.dbg", build_symbol_file(release.built, {{0x1000, "serve_" + release.suffix, "qmxsrv.c"},
                                                         {0x1800, "exit_" + release.suffix, "qmxsrv.c"}})},
        {"QMXSYS.dbg", build_symbol_file(release.built, {{0x1000, "qmx_module_anchor", "rtkinit.c"},
                                                         {0x2000, "open_" + release.suffix, "rtkfile.c"},
                                                         {0x2400, "close_" + release.suffix, "rtkfile.c"}})},
    };
}

// A trap file of the release: an access violation in QMXSYS, in a routine
// of QMXSYS called from the executable.
inline Bytes trap_file(const Release& release) {
    RecordFields record;
    record.header.release = release.number;
    record.exception = ExceptionFields{};
    record.exception->address = SYS_FAULT;
    record.context = ContextFields{};
    record.context->eip = SYS_FAULT;
    record.modules = {{0, 0, SYS_ANCHOR, release.built, "C:\\QMX\\BIN\\QMXSYS.DLL"}};
    record.frames = {{0x0012FF30, SYS_CALLER, 1, 2, 3}, {0x0012FF50, EXE_CALLER, 4, 5, 6}};
    record.stack_words = {0x0012FF30, EXE_CALLER};
    return build_trap_file({record});
}

// Writes the release's symbol files into a directory of the scratch
// directory, made here; its path.
inline std::string write_symbol_directory(const ScratchDirectory& scratch, const std::string& name,
                                          const Release& release) {
    std::filesystem::create_directories(scratch.file(name));
    for (const auto& [file, bytes] : symbol_files(release)) scratch.write(name + "/" + file, bytes);
    return scratch.file(name);
}

}  // namespace qmx::testing::stores
