/*
 * Words the messages for input that breaks off or does not match, and picks which of them a record
 * sends to standard output. failure_pair, date_warning and invalid_entry_pair return finished
 * strings and write nothing, so a section can print them while module_list_lines and
 * record_end_lines gather the same wording without a stream. Those two cover what comes before and
 * after the frames, so their results belong in that order.
 */
#include "report/messages.h"

#include <cstdio>

namespace qmx {

MessagePair failure_pair(RecordElement element) {
    switch (element) {
        case RecordElement::exception_record:
            return {"Invalid input file detected when reading exception record\n",
                    ">>> Invalid input file detected when reading exception record\n"};
        case RecordElement::context_record:
            return {"Invalid input file detected when reading context record\n",
                    ">>> Invalid input file detected when reading context record\n"};
        case RecordElement::module_entry:
            // The blank before the line end stands in the plain text only, so the report line is
            // not simply this one with ">>> " in front.
            return {"Invalid input file detected when reading DLL details \n",
                    ">>> Invalid input file detected when reading DLL details\n"};
        case RecordElement::code_dump:
            return {"Invalid input file detected when reading code dump section\n",
                    ">>> Invalid input file detected when reading code dump section\n"};
        // Both leave the switch for the stack dump message below.
        case RecordElement::frame_list:
        case RecordElement::stack_dump:
            break;
    }
    return {"Invalid input file detected when reading stack dump section\n",
            ">>> Invalid input file detected when reading stack dump section\n"};
}

std::string date_warning(std::string_view module_name, const SYSTEMTIME& dbg, const SYSTEMTIME& trap) {
    char text[320];
    // The precision bounds the name, which therefore needs no closing NUL. %2.2d sets a least
    // width: a month of 5 prints as 05, while a year of 1998 keeps its four digits.
    const int length = std::snprintf(text, sizeof text,
                                     "WARNING .date mismatch for %.*s [dbg = %2.2d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d] "
                                     "[trapfile = %2.2d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d]\n",
                                     static_cast<int>(module_name.size()), module_name.data(), dbg.wMonth, dbg.wDay,
                                     dbg.wYear, dbg.wHour, dbg.wMinute, dbg.wSecond, trap.wMonth, trap.wDay, trap.wYear,
                                     trap.wHour, trap.wMinute, trap.wSecond);
    return std::string(text, static_cast<std::size_t>(length));
}

MessagePair invalid_entry_pair(std::uint32_t frame_pointer) {
    char standard_output[96];
    char report[96];
    // Widened to match %lx; 0x12FF04 prints as 0012ff04.
    const unsigned long value = frame_pointer;
    std::snprintf(standard_output, sizeof standard_output,
                  "Invalid input file detected when reading code call chain ebp = %8.8lx\n", value);
    std::snprintf(report, sizeof report, ">>> Invalid input file detected when reading call chain ebp = %8.8lx\n",
                  value);
    return {standard_output, report};
}

std::vector<std::string> module_list_lines(const RecordModel& record) {
    std::vector<std::string> lines;
    // The version report prints no date warnings, so it yields no lines here.
    if (record.modules && !record.version_mode) {
        for (const ModuleLine& line : record.modules->entries) {
            if (line.date_check && !line.date_check->match) {
                lines.push_back(
                    date_warning(line.row->module_name, line.date_check->dbg_local, line.date_check->trap_local));
            }
        }
    }
    return lines;
}

// Gives at most two lines, as an invalid frame pointer does not rule out a failure after it.
std::vector<std::string> record_end_lines(const RecordModel& record, bool stack_whole) {
    std::vector<std::string> lines;
    if (record.call_chain && record.call_chain->cut_after_frame_pointer) {
        lines.push_back(invalid_entry_pair(*record.call_chain->cut_after_frame_pointer).standard_output);
    }
    // The record's own cut takes precedence, so a failed read-back adds no second failure line.
    if (record.cut_short) {
        lines.push_back(failure_pair(*record.cut_short).standard_output);
    } else if (!stack_whole) {
        lines.push_back(failure_pair(RecordElement::stack_dump).standard_output);
    }
    return lines;
}

}  // namespace qmx
