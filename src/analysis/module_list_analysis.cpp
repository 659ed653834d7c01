#include "analysis/module_list_analysis.h"

#include <vector>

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

// The exe base name: the file-name part of exe_path without its extension.
std::string_view exe_base_name(std::string_view exe_path) { return split_path(exe_path).file_name; }

// The symbol files a listed list asks for, in the order it asks: the
// executable's, then each entry's row.
std::vector<SymbolFileRequest> symbol_requests(std::string_view exe_path, std::span<const ModuleEntry> entries) {
    std::vector<SymbolFileRequest> requests;
    requests.reserve(entries.size() + 1);
    requests.push_back({EXE_SLOT, exe_base_name(exe_path)});
    for (const ModuleEntry& entry : entries) {
        if (const ModuleRow* row = module_row(entry.module_index)) {
            requests.push_back({entry.module_index, row->module_name});
        }
    }
    return requests;
}

// What the stores are asked for the same slots: the executable by the
// release alone, each entry by its time stamp (a stamp of 0 names no file).
std::vector<SymbolAccess::SlotQuery> store_queries(std::string_view exe_path, std::span<const ModuleEntry> entries,
                                                   std::uint16_t release) {
    std::vector<SymbolAccess::SlotQuery> queries;
    queries.reserve(entries.size() + 1);
    queries.push_back({EXE_SLOT, SymbolFileQuery{exe_base_name(exe_path), std::nullopt, release}});
    for (const ModuleEntry& entry : entries) {
        if (const ModuleRow* row = module_row(entry.module_index)) {
            const std::uint64_t stamp = entry.timestamp.value();
            queries.push_back(
                {entry.module_index,
                 SymbolFileQuery{row->module_name, stamp != 0 ? std::optional<std::uint64_t>(stamp) : std::nullopt,
                                 release}});
        }
    }
    return queries;
}

}  // namespace

ModuleList analyse_module_list(SymbolAccess& symbols, std::string_view exe_path, std::span<const ModuleEntry> entries,
                               bool listed, long long utc_bias_seconds, std::uint16_t release) {
    ModuleList list;
    list.listed = listed;
    if (listed) {
        symbols.locate(store_queries(exe_path, entries, release));
        symbols.prepare(symbol_requests(exe_path, entries));
        list.executable = analyse_executable(symbols, exe_path);
    }
    list.entries.reserve(entries.size());
    for (const ModuleEntry& entry : entries) {
        list.entries.push_back(analyse_module_entry(symbols, entry, listed, utc_bias_seconds));
    }
    return list;
}

ExecutableModule analyse_executable(SymbolAccess& symbols, std::string_view exe_path) {
    ExecutableModule exe;
    exe.path = exe_path;
    exe.base_name = exe_base_name(exe_path);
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
