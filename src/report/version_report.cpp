#include "report/version_report.h"

#include <string_view>

#include "platform/time_conversion.h"

namespace qmx {

namespace {

int text_length(std::string_view text) { return static_cast<int>(text.size()); }

void write_heading_lines(RunState& state) {
    const TrapHeader& header = state.header;
    const SYSTEMTIME& t = header.dump_time;
    const std::string_view exe_path = field_text(header.exe_path);
    state.report.printf("Version information extracted from <%s>\n", state.input_path.c_str());
    state.report.printf("-->QMX Release - %4.4x  [%d] \n", static_cast<unsigned>(header.release),
                        static_cast<int>(header.release));
    state.report.printf("-->Time of dump  - %d/%2.2d/%2.2d %d:%d:%d:%d\n", t.wYear, t.wMonth, t.wDay, t.wHour,
                        t.wMinute, t.wSecond, t.wMilliseconds);
    state.report.printf("-->Failing Program %.*s\n", text_length(exe_path), exe_path.data());
}

// The exception and context records lie before the module entries; their
// contents are not reported.
SectionFailure pass_over_exception_and_context(RunState& state) {
    if (state.header.has(TRAP_HAS_EXCEPTION) && !state.trap.read_exception_record(state.exception)) {
        return SectionFailure::exception_record;
    }
    if (state.header.has(TRAP_HAS_CONTEXT) && !state.trap.read_context_record(state.context)) {
        return SectionFailure::context_record;
    }
    return SectionFailure::none;
}

// Calendar fields of a UTC stamp; all zero when the stamp cannot be split.
SYSTEMTIME utc_fields(const FILETIME& stamp) {
    SYSTEMTIME fields;
    file_time_to_system_time(stamp, fields);
    return fields;
}

void write_module_line(RunState& state, const ModuleEntry& entry) {
    const std::string_view name = module_name_for_index(entry.module_index);
    const SYSTEMTIME utc = utc_fields(entry.timestamp);
    const SYSTEMTIME local = local_system_time(entry.timestamp, state.now);
    state.report.printf("DLL <%-8.*s> <UTC %d/%2.2d/%2.2d %d:%d> <LOCAL %d/%2.2d/%2.2d %d:%d> \n",
                        text_length(name), name.data(), utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                        local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute);
}

}  // namespace

SectionFailure write_version_report(RunState& state) {
    write_heading_lines(state);
    if (const SectionFailure failure = pass_over_exception_and_context(state); failure != SectionFailure::none) {
        return failure;
    }
    for (unsigned i = 0; i < state.header.module_count; ++i) {
        ModuleEntry entry;
        if (!state.trap.read_module_entry(entry)) return SectionFailure::module_entry;
        write_module_line(state, entry);
    }
    return SectionFailure::none;
}

}  // namespace qmx
