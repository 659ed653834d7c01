/*
 * Writes the start of a record's text: dump time and process, then the exception, then the
 * registers. The three public functions are independent and keep no state, so the caller sets
 * their order. The header's flags decide whether a section is announced, the optional whether its
 * data was read, and the context's own flags which register groups are printed.
 */
#include "report/record_heading_section.h"

#include "analysis/record_rules.h"

namespace qmx {

namespace {

// Goes through 32 bits signed before widening, so 0xFFFFFFFF prints as -1 even where long has 64
// bits.
long as_signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }
// Matches the argument to %lX whatever the width of long.
unsigned long as_hex(std::uint32_t value) { return value; }

void write_segment_group(OutputStream& report, const CONTEXT& c) {
    // Four digits and five blanks fill the same nine columns as eight digits and one blank, which
    // lines the segments up with the other registers.
    report.printf("GS  : %4.4lX     ", as_hex(c.SegGs));
    report.printf("FS  : %4.4lX     ", as_hex(c.SegFs));
    report.printf("ES  : %4.4lX     ", as_hex(c.SegEs));
    report.printf("DS  : %4.4lX     \n", as_hex(c.SegDs));
}

void write_integer_group(OutputStream& report, const CONTEXT& c) {
    report.printf("EDI : %8.8lX ", as_hex(c.Edi));
    report.printf("ESI : %8.8lX ", as_hex(c.Esi));
    report.printf("EAX : %8.8lX ", as_hex(c.Eax));
    report.printf("EBX : %8.8lX\n", as_hex(c.Ebx));
    report.printf("ECX : %8.8lX ", as_hex(c.Ecx));
    report.printf("EDX : %8.8lX\n", as_hex(c.Edx));
}

void write_control_group(OutputStream& report, const CONTEXT& c) {
    report.printf("EBP : %8.8lX ", as_hex(c.Ebp));
    report.printf("EIP : %8.8lX ", as_hex(c.Eip));
    report.printf("EFLG: %8.8lX ", as_hex(c.EFlags));
    report.printf("ESP : %8.8lX\n", as_hex(c.Esp));
    report.printf("CS  : %4.4lX     ", as_hex(c.SegCs));
    report.printf("SS  : %4.4lX\n", as_hex(c.SegSs));
}

}  // namespace

void write_heading_text(OutputStream& report, const TrapHeader& header) {
    const SYSTEMTIME& t = header.dump_time;
    // The fields are printed without leading zeros, so 9:05:03 and 7 milliseconds appear as
    // 9:5:3:7.
    report.printf("\n\nDate - %d:%d:%d    Time - %d:%d:%d:%d\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    report.printf("The following information is for pid <%ld> tid <%ld>\n", as_signed(header.pid),
                  as_signed(header.tid));
}

void write_exception_text(OutputStream& report, const TrapHeader& header,
                          const std::optional<EXCEPTION_RECORD>& exception) {
    // The flag is tested before the optional, because an empty optional alone cannot tell an
    // absent section from one cut short.
    if (!header.has(TRAP_HAS_EXCEPTION)) {
        report.write("\n\n------------------Exception Record section not present-----------------\n");
        return;
    }
    if (!exception) return;
    const EXCEPTION_RECORD& e = *exception;
    report.printf("Exception %8.8lX Occurred\n", as_hex(e.ExceptionCode));
    report.printf("Exception Address =  %8.8lX\n", as_hex(e.ExceptionAddress));
    if (e.ExceptionCode == STATUS_ACCESS_VIOLATION) {
        // For an access violation the first information word is the kind of access, 1 for a write,
        // and the second the address. The address is printed for 1 alone.
        if (e.ExceptionInformation[0] == 1) {
            report.printf("Invalid linear address %8.8lX\n", as_hex(e.ExceptionInformation[1]));
        } else {
            report.write("Other Unknown access fault\n");
        }
    }
}

void write_register_text(OutputStream& report, const TrapHeader& header, const std::optional<CONTEXT>& context) {
    if (!header.has(TRAP_HAS_CONTEXT)) {
        report.write("\n\n------------------Context Record section not present-----------------\n");
        return;
    }
    if (!context) return;
    const CONTEXT& c = *context;
    report.write("\nRegister dump: \n");
    report.write("--------------- \n\n");
    // A group whose flag is not set is left out, as its fields need not hold register values.
    if (has_segment_group(c.ContextFlags)) write_segment_group(report, c);
    if (has_integer_group(c.ContextFlags)) write_integer_group(report, c);
    if (has_control_group(c.ContextFlags)) write_control_group(report, c);
}

}  // namespace qmx
