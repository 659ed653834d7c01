#include "report/record_heading_section.h"

namespace qmx {

namespace {

constexpr std::uint32_t CONTEXT_SEGMENTS = 0x10004;
constexpr std::uint32_t CONTEXT_INTEGER = 0x10002;
constexpr std::uint32_t CONTEXT_CONTROL = 0x10001;

long as_signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }
unsigned long as_hex(std::uint32_t value) { return value; }

void write_segment_group(OutputStream& report, const CONTEXT& c) {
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

void write_record_heading(RunState& state) {
    const SYSTEMTIME& t = state.header.dump_time;
    state.report.printf("\n\nDate - %d:%d:%d    Time - %d:%d:%d:%d\n", t.wYear, t.wMonth, t.wDay, t.wHour,
                        t.wMinute, t.wSecond, t.wMilliseconds);
    state.report.printf("The following information is for pid <%ld> tid <%ld>\n", as_signed(state.header.pid),
                        as_signed(state.header.tid));
}

SectionFailure write_exception_section(RunState& state) {
    if (!state.header.has(TRAP_HAS_EXCEPTION)) {
        state.report.write("\n\n------------------Exception Record section not present-----------------\n");
        return SectionFailure::none;
    }
    if (!state.trap.read_exception_record(state.exception)) return SectionFailure::exception_record;

    const EXCEPTION_RECORD& e = state.exception;
    state.report.printf("Exception %8.8lX Occurred\n", as_hex(e.ExceptionCode));
    state.report.printf("Exception Address =  %8.8lX\n", as_hex(e.ExceptionAddress));
    if (e.ExceptionCode == STATUS_ACCESS_VIOLATION) {
        if (e.ExceptionInformation[0] == 1) {
            state.report.printf("Invalid linear address %8.8lX\n", as_hex(e.ExceptionInformation[1]));
        } else {
            state.report.write("Other Unknown access fault\n");
        }
    }
    return SectionFailure::none;
}

SectionFailure write_register_section(RunState& state) {
    if (!state.header.has(TRAP_HAS_CONTEXT)) {
        state.report.write("\n\n------------------Context Record section not present-----------------\n");
        return SectionFailure::none;
    }
    if (!state.trap.read_context_record(state.context)) return SectionFailure::context_record;

    const CONTEXT& c = state.context;
    state.report.write("\nRegister dump: \n");
    state.report.write("--------------- \n\n");
    // A group is written when ContextFlags shares any bit with its mask; all
    // three masks hold 0x10000, so that bit alone selects every group.
    if (c.ContextFlags & CONTEXT_SEGMENTS) write_segment_group(state.report, c);
    if (c.ContextFlags & CONTEXT_INTEGER) write_integer_group(state.report, c);
    if (c.ContextFlags & CONTEXT_CONTROL) {
        write_control_group(state.report, c);
        state.failing_address = c.Eip;
    }
    return SectionFailure::none;
}

}  // namespace qmx
