#include "analysis/module_list_analysis.h"

#include "platform/path_splitter.h"
#include "platform/time_conversion.h"

namespace qmx {

namespace {

// Seconds, milliseconds and the day of the week are not compared.
bool same_minute(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute;
}

DateCheck check_dates(const ModuleRecord& slot, const ModuleEntry& entry, long long utc_bias_seconds) {
    DateCheck check;
    check.dbg_time = slot.dbg_time;
    check.dbg_local = shifted_system_time(slot.dbg_time, utc_bias_seconds);
    check.trap_local = shifted_system_time(entry.timestamp, utc_bias_seconds);
    check.match = same_minute(check.dbg_local, check.trap_local);
    return check;
}

}  // namespace

ExecutableModule analyse_executable(SymbolAccess& symbols, std::string_view exe_path) {
    ExecutableModule exe;
    exe.path = exe_path;
    // The exe base name: the file-name part of exe_path without its extension.
    exe.base_name = split_path(exe_path).file_name;
    exe.load = symbols.load(EXE_SLOT, exe.base_name);
    exe.relocated = symbols.relocate(EXE_SLOT, std::nullopt, 0);
    exe.base = symbols.slot(EXE_SLOT).base;
    exe.last_symbol_address = symbols.slot(EXE_SLOT).last_symbol_address;
    return exe;
}

ModuleLine analyse_module_entry(SymbolAccess& symbols, const ModuleEntry& entry, bool listed,
                                long long utc_bias_seconds) {
    ModuleLine line;
    line.entry = entry;
    const ModuleRow* row = module_row(entry.module_index);
    if (row != nullptr) line.row = *row;
    // An index outside the table names no row and no slot: nothing is
    // loaded, relocated or checked for it.
    if (!listed || row == nullptr) return line;
    const std::size_t slot = entry.module_index;
    line.load = symbols.load(slot, row->module_name);
    // A module that was not found keeps its symbol file loaded, unrelocated.
    if (entry.anchor_address == 0) return line;
    line.relocated = symbols.relocate(slot, row->anchor_name, entry.anchor_address);
    line.base = symbols.slot(slot).base;
    line.last_symbol_address = symbols.slot(slot).last_symbol_address;
    line.date_check = check_dates(symbols.slot(slot), entry, utc_bias_seconds);
    return line;
}

}  // namespace qmx
