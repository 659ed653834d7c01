// A small process for the tests of triage (crash signatures, likely causes,
// the stack scan, the brief summary, the batch): the server executable and
// three product modules with their symbol files, the addresses of their
// routines, a thread record that finds them all loaded, and the threads that
// the tests take from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing::world {

inline const std::uint64_t BUILD_TIME = file_time_of(2026, 11, 30, 18, 42, 10);

// QMXSYS (row 0) relocated from qmx_module_anchor at 0x10001000.
inline constexpr std::uint32_t SYS_BASE = 0x10000000;
inline constexpr std::uint32_t RTK_PROCESS_SETUP = SYS_BASE + 0x1100;
inline constexpr std::uint32_t RTKXHNDL = SYS_BASE + 0x2000;
inline constexpr std::uint32_t RTK_RAISE_TRAP = SYS_BASE + 0x2400;
inline constexpr std::uint32_t RTK_ALLOC = SYS_BASE + 0x3000;
inline constexpr std::uint32_t MEMCPY = SYS_BASE + 0x3400;
inline constexpr std::uint32_t STRLEN = SYS_BASE + 0x3600;
// QMXMEM (row 2) from qmx_module_anchor at 0x10100800.
inline constexpr std::uint32_t MEM_BASE = 0x10100000;
inline constexpr std::uint32_t MEM_POOL_GET = MEM_BASE + 0x0a00;
// QMXSQL (row 8) from sql_dispatch_table at 0x10400000.
inline constexpr std::uint32_t SQL_BASE = 0x10400000 - 0x5000;
inline constexpr std::uint32_t SQL_EXECUTE = SQL_BASE + 0x5400;
inline constexpr std::uint32_t SQL_FETCH_ROW = SQL_BASE + 0x5800;
inline constexpr std::uint32_t SQL_PARSE = SQL_BASE + 0x6000;
// The executable, at 0x400000.
inline constexpr std::uint32_t MAIN = 0x401000;
inline constexpr std::uint32_t SERVER_LOOP = 0x401200;
inline constexpr std::uint32_t DISPATCH_REQUEST = 0x401800;
inline constexpr std::uint32_t LONG_NAMED = 0x402000;

inline const std::string LONG_NAME = "handle_" + std::string(300, 'x');

inline std::map<std::string, Bytes> symbol_files() {
    return {
        {"QMXSRV.dbg", build_symbol_file(BUILD_TIME, {{0x1000, "main", "qmxsrv.c"},
                                                      {0x1200, "server_loop", "qmxsrv.c"},
                                                      {0x1800, "dispatch_request", "dispatch.c"},
                                                      {0x2000, LONG_NAME, "long.c"}})},
        {"QMXSYS.dbg", build_symbol_file(BUILD_TIME, {{0x1000, "qmx_module_anchor", "rtkinit.c"},
                                                      {0x1100, "rtk_process_setup", "rtkinit.c"},
                                                      {0x2000, "rtkxhndl", "rtkxhndl.c"},
                                                      {0x2400, "rtk_raise_trap", "rtkxhndl.c"},
                                                      {0x3000, "rtk_alloc", "rtkmem.c"},
                                                      {0x3400, "memcpy", "memcpy.asm"},
                                                      {0x3600, "strlen", "strlen.asm"}})},
        {"QMXMEM.dbg", build_symbol_file(BUILD_TIME, {{0x0800, "qmx_module_anchor", "memglob.c"},
                                                      {0x0a00, "mem_pool_get", "mempool.c"}})},
        {"QMXSQL.dbg", build_symbol_file(BUILD_TIME, {{0x5000, "sql_dispatch_table", "sqldisp.c"},
                                                      {0x5400, "sql_execute", "sqlexec.c"},
                                                      {0x5800, "sql_fetch_row", "sqlexec.c"},
                                                      {0x6000, "sql_parse", "sqlparse.c"}})},
    };
}

// The symbol directory "syms" in `dir`, holding the symbol files.
inline void write_symbol_directory(const ScratchDirectory& dir) {
    std::filesystem::create_directories(dir.file("syms"));
    for (const auto& [name, bytes] : symbol_files()) dir.write("syms/" + name, bytes);
}

// The module entries of a process that has QMXSYS, QMXMEM and QMXSQL loaded,
// their time stamps those of the symbol files.
inline std::vector<ModuleFields> modules() {
    return {
        {0, 0, 0x10001000, BUILD_TIME, "C:\\QMX\\BIN\\QMXSYS.DLL"},
        {0, 2, 0x10100800, BUILD_TIME, "C:\\QMX\\BIN\\QMXMEM.DLL"},
        {0, 8, 0x10400000, BUILD_TIME, "C:\\QMX\\BIN\\QMXSQL.DLL"},
    };
}

// A thread record of the server with every module loaded and its context at
// `eip`; no exception, no code dump, no frames.
inline RecordFields thread_at(std::uint32_t eip) {
    RecordFields record;
    record.header.pid = 2168;
    record.header.tid = 3012;
    record.header.dump_time = {2026, 12, 2, 1, 22, 14, 3, 512};
    record.modules = modules();
    record.context = ContextFields{};
    record.context->eip = eip;
    record.context->esp = 0x0012FF04;
    record.stack_words = {0x0012FF30};
    return record;
}

// An access violation at the record's eip: `kind` 0 read, 1 write, 8 execute.
inline ExceptionFields access_violation(std::uint32_t at, std::uint32_t kind, std::uint32_t address) {
    ExceptionFields exception;
    exception.code = 0xC0000005;
    exception.address = at;
    exception.information = {kind, address};
    return exception;
}

inline ExceptionFields exception_with_code(std::uint32_t code, std::uint32_t at) {
    ExceptionFields exception;
    exception.code = code;
    exception.address = at;
    exception.parameter_count = 0;
    exception.information = {};
    return exception;
}

// A valid frame (frame pointers rise with the position) returning to `address`.
inline FrameFields frame(std::size_t position, std::uint32_t address, std::uint32_t arg3 = 0) {
    return {0x0012FF30 + 0x20 * static_cast<std::uint32_t>(position), address, 0, 0, arg3};
}

// The server thread that reads through a null pointer in sql_execute, with
// the sample's chain: its own frame, the exception handler with its
// argument, dispatch_request, server_loop.
inline RecordFields sql_read_fault() {
    RecordFields record = thread_at(SQL_EXECUTE + 0x25);
    record.exception = access_violation(SQL_EXECUTE + 0x25, 0, 0);
    record.context->ecx = 0;
    record.header.code_address = SQL_EXECUTE + 0x22;
    record.code = Bytes{0x8B, 0x4D, 0xFC, 0x8B, 0x11, 0x89, 0x55, 0xF8};
    record.frames = {{0x0012FF30, SQL_EXECUTE + 0x2A, 0x003A1F08, 1, 0},
                     {0x0012FF50, RTKXHNDL + 0x50, 3, 0x0012FF7C, SQL_FETCH_ROW + 0x12},
                     {0x0012FF70, DISPATCH_REQUEST + 5, 2, 0, 0},
                     {0x0012FFB0, SERVER_LOOP + 0x10, 0, 0, 0}};
    record.stack_words = {0x0012FF30, SQL_EXECUTE + 0x2A, 0, 0x003A1F08};
    return record;
}

// A thread that waits, without an exception and without module entries: the
// other record of a file.
inline RecordFields waiting_thread(std::uint32_t tid) {
    RecordFields record = thread_at(RTK_PROCESS_SETUP + 4);
    record.header.tid = tid;
    record.modules.clear();
    record.frames = {frame(0, RTK_ALLOC + 0x10)};
    return record;
}

}  // namespace qmx::testing::world
