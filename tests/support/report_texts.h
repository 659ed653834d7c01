// Fixed lines of the report that many whole-output tests expect.
#pragma once

#include <cstdio>
#include <string>

#include "trap_builder.h"

namespace qmx::testing {

inline const std::string NO_EXCEPTION = "\n\n------------------Exception Record section not present-----------------\n";
inline const std::string NO_CONTEXT = "\n\n------------------Context Record section not present-----------------\n";
inline const std::string REGISTER_HEADING = "\nRegister dump: \n--------------- \n\n";
inline const std::string PLUS_LINE = "\n++++++++++++++++++++++++++++++++++++++++++++\n";
inline const std::string CHAIN_HEADING = "\nStack calling chain: \n--EBP -----EIP-----ARGS-- \n";
inline const std::string STACK_BOTTOM = "\n/*----- Stack Bottom ---*/";
inline const std::string STACK_TOP = "\n/*----- Stack Top -----*/\n";

// The heading of a record built with the default header fields.
inline const std::string DEFAULT_HEADING =
    "\n\nDate - 2026:12:22    Time - 15:4:5:6\nThe following information is for pid <1234> tid <42>\n";
// The executable of the default header, named by the first record's module
// list (its symbol file loaded), before the lines of the module entries.
inline const std::string EXECUTABLE_LINES =
    "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\n\n\nDLL Addresses:\n--------------\n\n";

// The register dump of a context record whose flags select every group.
inline std::string register_dump(const ContextFields& c) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "GS  : %4.4X     FS  : %4.4X     ES  : %4.4X     DS  : %4.4X     \n"
                  "EDI : %8.8X ESI : %8.8X EAX : %8.8X EBX : %8.8X\n"
                  "ECX : %8.8X EDX : %8.8X\n"
                  "EBP : %8.8X EIP : %8.8X EFLG: %8.8X ESP : %8.8X\n"
                  "CS  : %4.4X     SS  : %4.4X\n",
                  c.gs, c.fs, c.es, c.ds, c.edi, c.esi, c.eax, c.ebx, c.ecx, c.edx, c.ebp, c.eip, c.eflags, c.esp, c.cs,
                  c.ss);
    return REGISTER_HEADING + text;
}

}  // namespace qmx::testing
