// Writes the bundled samples: a trap file of two records, the symbol files
// of its executable and modules, and a few more trap files of the same
// program with other faults, for triage over many files (--brief, crash
// signatures).
//
//   make_sample <output directory>
//
// writes <dir>/sample.trp, <dir>/symbols/*.dbg and the trap files of
// more_samples() below.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// The modules of the process, as every later sample finds them.
std::vector<ModuleFields> process_modules() {
    const std::uint64_t loaded = BUILD_TIME + 3 * 10'000'000ull;
    return {
        {0, 0, 0x10001000, loaded, "C:\\QMX\\BIN\\QMXSYS.DLL"},
        {0, 2, 0x10100800, BUILD_TIME, "C:\\QMX\\BIN\\QMXMEM.DLL"},
        {0, 4, 0x00000000, BUILD_TIME, "C:\\QMX\\BIN\\QMXNET.DLL"},
        {0, 8, 0x10400000, loaded, "C:\\QMX\\BIN\\QMXSQL.DLL"},
    };
}

// A thread record of the server with the usual header and registers; the
// caller gives the fault.
RecordFields server_thread(std::uint32_t pid, std::uint32_t tid, DumpTime time) {
    RecordFields record;
    record.header.pid = pid;
    record.header.tid = tid;
    record.header.dump_time = time;
    record.header.exe_path = "C:\\QMX\\BIN\\QMXSRV.EXE";
    record.context = ContextFields{};
    return record;
}

// Bytes from `begin` in the middle of a routine's code, with the failing
// instruction at `failing_offset`.
void set_code(RecordFields& record, std::uint32_t code_address, Bytes code, std::uint32_t failing_offset) {
    record.header.code_address = code_address;
    record.code = std::move(code);
    record.context->eip = code_address + failing_offset;
}

// A write through a pointer to freed memory, in rtk_alloc called from the
// server loop.
RecordFields write_fault_in_rtk_alloc() {
    RecordFields record = server_thread(4410, 4420, {2027, 1, 5, 12, 9, 30, 11, 250});
    record.modules = process_modules();
    set_code(record, SYS_BASE + 0x3000,
             Bytes{0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08,  // push ebp; mov ebp,esp; mov eax,[ebp+8]
                   0x8B, 0x08,                          // mov ecx,[eax]
                   0x89, 0x48, 0x04,                    // mov [eax+4],ecx   <- traps
                   0x5D, 0xC3},                         // pop ebp; ret
             8);
    record.context->eax = 0xFEEEFEEE;
    record.context->ecx = 0xFEEEFEEE;
    record.context->ebp = 0x0012FE40;
    record.context->esp = 0x0012FE40;
    ExceptionFields exception;
    exception.address = record.context->eip;
    exception.information = {1, 0xFEEEFEF2};  // a write
    record.exception = exception;
    record.frames = {{0x0012FE60, 0x00401230, 0xFEEEFEEE, 0x00000040, 0}};
    record.stack_words = {0x0012FE60, 0x00401230, 0xFEEEFEEE, 0x00000040, 0x00000000, 0x0012FF80};
    return record;
}

// A read through a null pointer: reply_to_client reads a field of a client
// record that is not there.
RecordFields null_pointer_read() {
    RecordFields record = server_thread(5120, 5188, {2027, 1, 3, 8, 17, 2, 45, 7});
    record.modules = process_modules();
    set_code(record, 0x00401C00,
             Bytes{0x55, 0x8B, 0xEC, 0x56, 0x8B, 0x75, 0x08,  // push ebp; mov ebp,esp; push esi; mov esi,[ebp+8]
                   0x8B, 0x46, 0x08,                          // mov eax,[esi+8]   <- traps
                   0x50, 0xE8, 0x00, 0x00, 0x00, 0x00},       // push eax; call
             7);
    record.context->esi = 0;
    record.context->ebp = 0x0012FE80;
    record.context->esp = 0x0012FE7C;
    ExceptionFields exception;
    exception.address = record.context->eip;
    exception.information = {0, 0x00000008};
    record.exception = exception;
    record.frames = {{0x0012FEA0, 0x00401815, 0x00000000, 0x00000001, 0},
                     {0x0012FFB0, 0x00401210, 0x00000000, 0x00000000, 0}};
    record.stack_words = {0x00000000, 0x0012FEA0, 0x00401815, 0x00000000, 0x00000001};
    return record;
}

// sql_parse calls itself until the stack runs out.
RecordFields stack_overflow() {
    RecordFields record = server_thread(6004, 6020, {2027, 1, 6, 14, 23, 59, 58, 999});
    record.modules = process_modules();
    set_code(record, SQL_BASE + 0x6000,
             Bytes{0x55,                    // push ebp
                   0x8B, 0xEC,              // mov ebp,esp
                   0x53,                    // push ebx   <- traps
                   0x8B, 0x5D, 0x08,        // mov ebx,[ebp+8]
                   0x53,                    // push ebx
                   0xE8, 0xF3, 0xFF, 0xFF, 0xFF},  // call sql_parse
             3);
    record.context->esp = 0x00032000;
    record.context->ebp = 0x00032000;
    ExceptionFields exception;
    exception.code = 0xC00000FD;
    exception.address = record.context->eip;
    exception.information = {1, 0x00031FFC};
    record.exception = exception;
    for (std::uint32_t i = 0; i < 6; ++i) {
        record.frames.push_back({0x00032010 + 0x10 * i, SQL_BASE + 0x600D, 0x003A2000, 0, 0});
    }
    record.frames.push_back({0x00032080, SQL_EXECUTE + 0x2A, 0x003A1F08, 1, 0});
    record.frames.push_back({0x000320A0, 0x00401805, 2, 0, 0});
    record.stack_words = {0x00032010, SQL_BASE + 0x600D, 0x003A2000, 0x00000000};
    return record;
}

// A call through a null function pointer: the fetch of the instruction at
// address 0 faults. No code could be dumped there.
RecordFields execute_fault() {
    RecordFields record = server_thread(7300, 7301, {2027, 1, 9, 3, 0, 0, 1, 100});
    record.modules = process_modules();
    record.context->eip = 0;
    record.context->esp = 0x0012FD00;
    record.context->ebp = 0x0012FD20;
    ExceptionFields exception;
    exception.address = 0;
    exception.information = {8, 0x00000000};  // an execute
    record.exception = exception;
    record.frames = {{0x0012FD20, SQL_BASE + 0x5820, 0x003A1F08, 0, 0},
                     {0x0012FF30, SQL_EXECUTE + 0x2A, 0x003A1F08, 1, 0}};
    record.stack_words = {SQL_BASE + 0x5820, 0x003A1F08, 0x00000000};
    return record;
}

// The sample's fault again, in another process on another day: the same
// signature under another name.
RecordFields sample_fault_again() {
    RecordFields record = failing_thread();
    record.header.pid = 9012;
    record.header.tid = 9100;
    record.header.dump_time = {2027, 2, 1, 1, 10, 20, 30, 400};
    record.context->ebp = 0x0013FF20;
    record.context->esp = 0x0013FF04;
    record.frames = {{0x0013FF30, SQL_EXECUTE + 0x2A, 0x003A2E10, 0x00000001, 0x00000000},
                     {0x0013FFB0, 0x00401210, 0x00000000, 0x00000000, 0x00000000}};
    record.stack_words = {0x0013FF30, SQL_EXECUTE + 0x2A, 0x00000000, 0x003A2E10};
    return record;
}

struct Sample {
    const char* name;
    Bytes bytes;
};

// The trap files besides sample.trp. The cut one is the write fault with
// its file ending inside the stack dump.
std::vector<Sample> more_samples() {
    const Bytes write_fault = build_trap_file({write_fault_in_rtk_alloc(), waiting_thread()});
    const Bytes first_record = build_record(write_fault_in_rtk_alloc());
    const Bytes cut(write_fault.begin(), write_fault.begin() + static_cast<std::ptrdiff_t>(first_record.size() - 6));
    return {
        {"write-fault.trp", write_fault},
        {"null-read.trp", build_trap_file({null_pointer_read()})},
        {"stack-overflow.trp", build_trap_file({stack_overflow()})},
        {"execute-fault.trp", build_trap_file({execute_fault()})},
        {"cut-short.trp", cut},
        {"sample-again.trp", build_trap_file({sample_fault_again()})},
    };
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
    for (const Sample& sample : more_samples()) write_file(out / sample.name, sample.bytes);
    return 0;
}
