// Writes the bundled sample: a trap file of two records and the symbol files
// of its executable and modules.
//
//   make_sample <output directory>
//
// writes <dir>/sample.trp and <dir>/symbols/*.dbg.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "trap_builder.h"

namespace {

using namespace qmx::testing;

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const std::uint64_t BUILD_TIME = file_time_of(2026, 11, 30, 18, 42, 10);
const std::uint64_t OLDER_BUILD_TIME = file_time_of(2026, 10, 2, 7, 15, 0);

// QMXSQL (row 8) is relocated from its anchor sql_dispatch_table at 0x10400000.
constexpr std::uint32_t SQL_BASE = 0x10400000 - 0x5000;
// QMXSYS (row 0) from qmx_module_anchor at 0x10001000.
constexpr std::uint32_t SYS_BASE = 0x10001000 - 0x1000;

Bytes executable_symbols() {
    return build_symbol_file(BUILD_TIME, {{0x1000, "main", "qmxsrv.c"},
                                          {0x1200, "server_loop", "qmxsrv.c"},
                                          {0x1800, "dispatch_request", "dispatch.c"},
                                          {0x1c00, "reply_to_client", "dispatch.c"}});
}

Bytes qmxsys_symbols() {
    return build_symbol_file(BUILD_TIME, {{0x1000, "qmx_module_anchor", "rtkinit.c"},
                                          {0x1100, "rtk_process_setup", "rtkinit.c"},
                                          {0x2000, "rtkxhndl", "rtkxhndl.c"},
                                          {0x2400, "rtk_raise_trap", "rtkxhndl.c"},
                                          {0x3000, "rtk_alloc", "rtkmem.c"}});
}

Bytes qmxmem_symbols() {
    return build_symbol_file(OLDER_BUILD_TIME, {{0x0800, "qmx_module_anchor", "memglob.c"},
                                                {0x0a00, "mem_pool_get", "mempool.c"},
                                                {0x0e00, "mem_pool_put", "mempool.c"}});
}

Bytes qmxsql_symbols() {
    return build_symbol_file(BUILD_TIME, {{0x5000, "sql_dispatch_table", "sqldisp.c"},
                                          {0x5400, "sql_execute", "sqlexec.c"},
                                          {0x5800, "sql_fetch_row", "sqlexec.c"},
                                          {0x6000, "sql_parse", "sqlparse.c"}});
}

// The code of sql_execute from its first byte; it traps at mov edx,[ecx].
Bytes sql_execute_code() {
    return Bytes{
        0x55,                          // push ebp
        0x8B, 0xEC,                    // mov ebp, esp
        0x83, 0xEC, 0x10,              // sub esp, 0x10
        0x53,                          // push ebx
        0x56,                          // push esi
        0x57,                          // push edi
        0x8B, 0x45, 0x08,              // mov eax, [ebp+8]
        0x85, 0xC0,                    // test eax, eax
        0x74, 0x2A,                    // jz +0x2a
        0x8B, 0x48, 0x04,              // mov ecx, [eax+4]
        0x89, 0x4D, 0xFC,              // mov [ebp-4], ecx
        0x8B, 0x55, 0x0C,              // mov edx, [ebp+0xc]
        0x52,                          // push edx
        0xE8, 0xE1, 0x03, 0x00, 0x00,  // call sql_fetch_row
        0x83, 0xC4, 0x04,              // add esp, 4
        0x8B, 0x4D, 0xFC,              // mov ecx, [ebp-4]
        0x8B, 0x11,                    // mov edx, [ecx]   <- traps
        0x89, 0x55, 0xF8,              // mov [ebp-8], edx
        0x5F,                          // pop edi
        0x5E,                          // pop esi
        0x5B,                          // pop ebx
        0x8B, 0xE5,                    // mov esp, ebp
        0x5D,                          // pop ebp
        0xC3,                          // ret
    };
}

constexpr std::uint32_t SQL_EXECUTE = SQL_BASE + 0x5400;
constexpr std::uint32_t FAILING_OFFSET = 37;  // mov edx,[ecx]
constexpr std::uint32_t DUMP_START_OFFSET = 3;  // the dump begins at sub esp,0x10

std::vector<std::uint32_t> stack_words() {
    std::vector<std::uint32_t> words = {0x0012FF30, SQL_EXECUTE + 0x2A, 0x00000000, 0x003A1F08};
    const std::string text = "SELECT NAME, TOTAL FROM ORDERS WHERE ID = ?\0\0\0";
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        words.push_back(static_cast<std::uint8_t>(text[i]) | static_cast<std::uint8_t>(text[i + 1]) << 8 |
                        static_cast<std::uint8_t>(text[i + 2]) << 16 |
                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[i + 3])) << 24);
    }
    for (std::uint32_t w : {0x0012FF50u, SYS_BASE + 0x2050u, 0xDEADBEEFu, 0x7FFE0304u, 0x00401214u}) {
        words.push_back(w);
    }
    return words;
}

RecordFields failing_thread() {
    RecordFields record;
    record.header.pid = 2168;
    record.header.tid = 3012;
    record.header.dump_time = {2026, 12, 2, 1, 22, 14, 3, 512};  // Tuesday 1 December
    record.header.release = 0x1a;
    record.header.exe_path = "C:\\QMX\\BIN\\QMXSRV.EXE";

    ExceptionFields exception;
    exception.code = 0xC0000005;
    exception.address = SQL_EXECUTE + FAILING_OFFSET;
    exception.information = {0, 0x00000000};  // a read of address 0
    record.exception = exception;

    ContextFields context;
    context.ecx = 0;
    context.eax = 0x003A1F08;
    context.eip = SQL_EXECUTE + FAILING_OFFSET;
    context.ebp = 0x0012FF20;
    context.esp = 0x0012FF04;
    record.context = context;

    const std::uint64_t loaded = BUILD_TIME + 3 * 10'000'000ull;  // same minute: no warning
    record.modules = {
        {0, 0, 0x10001000, loaded, "C:\\QMX\\BIN\\QMXSYS.DLL"},
        {0, 2, 0x10100800, BUILD_TIME, "C:\\QMX\\BIN\\QMXMEM.DLL"},  // its symbol file is older
        {0, 4, 0x00000000, BUILD_TIME, "C:\\QMX\\BIN\\QMXNET.DLL"},  // not found in the process
        {0, 8, 0x10400000, loaded, "C:\\QMX\\BIN\\QMXSQL.DLL"},
    };

    const Bytes code = sql_execute_code();
    record.header.code_address = SQL_EXECUTE + DUMP_START_OFFSET;
    record.code = Bytes(code.begin() + DUMP_START_OFFSET, code.end());

    record.frames = {
        {0x0012FF30, SQL_EXECUTE + 0x2A, 0x003A1F08, 0x00000001, 0x00000000},
        {0x0012FF50, SYS_BASE + 0x2050, 0x00000003, 0x0012FF7C, SQL_BASE + 0x5812},  // in rtkxhndl
        {0x0012FF48, 0x10101234, 0, 0, 0},  // lower than the frame before: invalid
        {0x00000000, 0x00401805, 0x00000002, 0x00000000, 0x00000000},
        {0x0012FFB0, 0x00401210, 0x00000000, 0x00000000, 0x00000000},
    };
    record.stack_words = stack_words();
    return record;
}

RecordFields waiting_thread() {
    RecordFields record;
    record.header.pid = 2168;
    record.header.tid = 2744;
    record.header.dump_time = {2026, 12, 2, 1, 22, 14, 3, 530};
    record.header.exe_path = "C:\\QMX\\BIN\\QMXSRV.EXE";
    record.context = ContextFields{};
    record.context->eip = SYS_BASE + 0x1104;
    record.context->esp = 0x0022FF70;
    record.frames = {{0x0022FF90, SYS_BASE + 0x3010, 0x00000010, 0x00000000, 0x00000000},
                     {0x0022FFB4, 0x00401208, 0x00000000, 0x00000000, 0x00000000}};
    record.stack_words = {0x0022FF90, SYS_BASE + 0x3010, 0x00000010, 0x00000000, 0x74696177};
    return record;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample <output directory>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out / "symbols");
    write_file(out / "sample.trp", build_trap_file({failing_thread(), waiting_thread()}));
    write_file(out / "symbols" / "QMXSRV.dbg", executable_symbols());
    write_file(out / "symbols" / "QMXSYS.dbg", qmxsys_symbols());
    write_file(out / "symbols" / "QMXMEM.dbg", qmxmem_symbols());
    write_file(out / "symbols" / "QMXSQL.dbg", qmxsql_symbols());
    // QMXNET has a symbol file too; the process did not have the module loaded.
    write_file(out / "symbols" / "QMXNET.dbg",
               build_symbol_file(BUILD_TIME, {{0x1000, "qmx_module_anchor", "netinit.c"}}));
    return 0;
}
