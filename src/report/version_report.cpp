/*
 * Prints the version report in one pass: heading lines from the header, then a line for each
 * module entry. It reads the raw entries and derives both times from the stamp, so the results of
 * a date check play no part.
 */
#include "report/version_report.h"

#include "platform/time_conversion.h"

namespace qmx {

namespace {

// The precision of %.*s is an int, and passing it lets printf print a view that has no closing
// NUL.
int text_length(std::string_view text) { return static_cast<int>(text.size()); }

void write_heading_lines(OutputStream& report, const TrapHeader& header, std::string_view input_path) {
    const SYSTEMTIME& t = header.dump_time;
    const std::string_view exe_path = field_text(header.exe_path);
    report.printf("Version information extracted from <%.*s>\n", text_length(input_path), input_path.data());
    // The same number in hex and in decimal: 0x0010 prints as 0010 and [16].
    report.printf("-->QMX Release - %4.4x  [%d] \n", static_cast<unsigned>(header.release),
                  static_cast<int>(header.release));
    report.printf("-->Time of dump  - %d/%2.2d/%2.2d %d:%d:%d:%d\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    report.printf("-->Failing Program %.*s\n", text_length(exe_path), exe_path.data());
}

// Calendar fields of a UTC stamp; all zero when the stamp cannot be split.
SYSTEMTIME utc_fields(const FILETIME& stamp) {
    SYSTEMTIME fields;
    file_time_to_system_time(stamp, fields);
    return fields;
}

void write_module_line(OutputStream& report, const ModuleEntry& entry, long long utc_bias_seconds) {
    const std::string_view name = module_name_for_index(entry.module_index);
    const SYSTEMTIME utc = utc_fields(entry.timestamp);
    const SYSTEMTIME local = shifted_system_time(entry.timestamp, utc_bias_seconds);
    // %-8.*s pads a short name to eight columns, and the precision, being the full length, cuts
    // nothing. Month and day get two digits but hour and minute do not, so 9:05 prints as 9:5.
    report.printf("DLL <%-8.*s> <UTC %d/%2.2d/%2.2d %d:%d> <LOCAL %d/%2.2d/%2.2d %d:%d> \n", text_length(name),
                  name.data(), utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute);
}

}  // namespace

void write_version_text(OutputStream& report, const RecordModel& record, std::string_view input_path,
                        long long utc_bias_seconds) {
    write_heading_lines(report, record.header, input_path);
    // With no module list the report ends after the heading.
    if (!record.modules) return;
    for (const ModuleLine& line : record.modules->entries) write_module_line(report, line.entry, utc_bias_seconds);
}

}  // namespace qmx
