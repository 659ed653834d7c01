#include "report/module_list_section.h"

#include <algorithm>
#include <vector>

#include "platform/path_splitter.h"
#include "platform/time_conversion.h"
#include "symbols/relocation.h"
#include "symbols/symbol_loader.h"

namespace qmx {

namespace {

int length_of(std::string_view text) { return static_cast<int>(text.size()); }

unsigned long as_hex(std::uint32_t value) { return value; }

// The exe base name: the file-name part of exe_path without its extension.
std::string_view exe_base_name(std::string_view exe_path) { return split_path(exe_path).file_name; }

void write_executable(RunState& state) {
    const std::string_view exe_path = field_text(state.header.exe_path);
    state.report.printf("\nThe EXE is <%.*s>\n", length_of(exe_path), exe_path.data());
    load_symbol_file(state.modules, state.symbol_loading(), exe_base_name(exe_path), EXE_SLOT, state.report);
    ModuleRecord& exe = state.modules.slots[EXE_SLOT];
    if (exe.loaded) relocate_module(exe, std::nullopt, 0);
    state.report.write("\n\nDLL Addresses:\n");
    state.report.write("--------------\n\n");
}

// Seconds, milliseconds and the day of the week are not compared.
bool same_minute(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute;
}

void write_date_warning(OutputStream& stream, std::string_view module_name, const SYSTEMTIME& dbg,
                        const SYSTEMTIME& trap) {
    stream.printf("WARNING .date mismatch for %.*s [dbg = %2.2d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d] "
                  "[trapfile = %2.2d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d]\n",
                  length_of(module_name), module_name.data(), dbg.wMonth, dbg.wDay, dbg.wYear, dbg.wHour,
                  dbg.wMinute, dbg.wSecond, trap.wMonth, trap.wDay, trap.wYear, trap.wHour, trap.wMinute,
                  trap.wSecond);
}

// The warning goes to standard output first, then to the report sink (the
// same stream when no outfile is named).
void check_dates(RunState& state, std::string_view module_name, const ModuleRecord& record,
                 const ModuleEntry& entry) {
    const SYSTEMTIME dbg = local_system_time(record.dbg_time, state.now);
    const SYSTEMTIME trap = local_system_time(entry.timestamp, state.now);
    if (same_minute(dbg, trap)) return;
    write_date_warning(state.out, module_name, dbg, trap);
    write_date_warning(state.report, module_name, dbg, trap);
}

void write_not_found_line(OutputStream& report, std::string_view module_name, std::string_view anchor_name) {
    report.printf("DLL <%-8.*s> was loaded <%.*s> was NOT FOUND\n", length_of(module_name), module_name.data(),
                  length_of(anchor_name), anchor_name.data());
}

void write_loaded_line(OutputStream& report, std::string_view module_name, std::uint32_t base,
                       std::uint32_t last_symbol_address, std::string_view anchor_name,
                       std::uint32_t anchor_address) {
    report.printf("DLL <%-8.*s> is loaded <%8.8lx, %8.8lx> <%.*s> address is %8.8lX\n", length_of(module_name),
                  module_name.data(), as_hex(base), as_hex(last_symbol_address), length_of(anchor_name),
                  anchor_name.data(), as_hex(anchor_address));
}

// An index outside the table names no row and no slot: its lines carry
// UNKNOWN_MODULE_NAME for the module and the anchor, with base and
// last_symbol_address 0; nothing is loaded, relocated or date-checked.
void write_unknown_module(RunState& state, const ModuleEntry& entry) {
    if (entry.anchor_address == 0) {
        write_not_found_line(state.report, UNKNOWN_MODULE_NAME, UNKNOWN_MODULE_NAME);
        return;
    }
    write_loaded_line(state.report, UNKNOWN_MODULE_NAME, 0, 0, UNKNOWN_MODULE_NAME, entry.anchor_address);
}

void write_module(RunState& state, const ModuleEntry& entry) {
    const std::string_view module_path = field_text(entry.module_path);
    state.report.printf("\nThe DLL is <%.*s>\n", length_of(module_path), module_path.data());

    const ModuleRow* row = module_row(entry.module_index);
    if (row == nullptr) {
        write_unknown_module(state, entry);
        return;
    }
    const std::size_t slot = entry.module_index;
    load_symbol_file(state.modules, state.symbol_loading(), row->module_name, slot, state.report);
    if (entry.anchor_address == 0) {
        write_not_found_line(state.report, row->module_name, row->anchor_name);
        return;
    }
    ModuleRecord& record = state.modules.slots[slot];
    if (record.loaded) relocate_module(record, row->anchor_name, entry.anchor_address);
    write_loaded_line(state.report, row->module_name, record.base, record.last_symbol_address, row->anchor_name,
                      entry.anchor_address);
    check_dates(state, row->module_name, record, entry);
}

// The symbol files the list asks for, in the order it asks: the executable's,
// then each entry's row.
std::vector<SymbolFileRequest> symbol_requests(const TrapHeader& header, const std::vector<ModuleEntry>& entries) {
    std::vector<SymbolFileRequest> requests;
    requests.reserve(entries.size() + 1);
    requests.push_back({EXE_SLOT, exe_base_name(field_text(header.exe_path))});
    for (const ModuleEntry& entry : entries) {
        if (const ModuleRow* row = module_row(entry.module_index)) {
            requests.push_back({entry.module_index, row->module_name});
        }
    }
    return requests;
}

}  // namespace

SectionFailure write_module_list(RunState& state) {
    // Every entry is read, also in records whose list is not written. The
    // entries of a list that is written are read first, so that its symbol
    // files are loaded together before its first line; a list cut short
    // still writes the lines of the entries before the cut.
    std::vector<ModuleEntry> entries;
    entries.reserve(std::min<std::size_t>(state.header.module_count, MODULE_ROW_COUNT + 1));  // more as they are read
    bool cut_short = false;
    for (unsigned i = 0; i < state.header.module_count; ++i) {
        ModuleEntry entry;
        if (!state.trap.read_module_entry(entry)) {
            cut_short = true;
            break;
        }
        if (!state.module_list_done) entries.push_back(entry);
    }
    if (!state.module_list_done) {
        prepare_symbol_files(state.modules, state.symbol_loading(), symbol_requests(state.header, entries));
        write_executable(state);
        for (const ModuleEntry& entry : entries) write_module(state, entry);
    }
    if (cut_short) return SectionFailure::module_entry;
    state.report.write("\n++++++++++++++++++++++++++++++++++++++++++++\n");
    return SectionFailure::none;
}

}  // namespace qmx
