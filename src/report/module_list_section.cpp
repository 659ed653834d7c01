/*
 * Turns a module list into report lines: the executable, a block for each entry, then the closing
 * line. LineWriter builds the lines that hold names straight in the report's buffer, while
 * ready-made text goes through write(). Each LineWriter here is a temporary that commits at the
 * end of its statement, so the next write to the same stream lands behind it. The size given to it
 * must cover the longest text, because it checks no bounds.
 */
#include "report/module_list_section.h"

#include "report/line_writer.h"
#include "report/messages.h"

namespace qmx {

namespace {

constexpr std::string_view CLOSING_LINE = "\n++++++++++++++++++++++++++++++++++++++++++++\n";

void write_symbol_load_failure(OutputStream& report, const SymbolLoadResult& load) {
    if (load.failed()) report.write(symbol_load_message(load));
}

void write_executable(OutputStream& report, const ExecutableModule& exe) {
    // The fixed text takes 15 bytes, 13 before the path and 2 after it, within the 16 asked for.
    LineWriter(report, 16 + exe.path.size()).text("\nThe EXE is <").text(exe.path).text(">\n");
    write_symbol_load_failure(report, exe.load);
    report.write("\n\nDLL Addresses:\n");
    report.write("--------------\n\n");
}

// "DLL <%-8s> was loaded <%s> was NOT FOUND\n"
void write_not_found_line(OutputStream& report, std::string_view module_name, std::string_view anchor_name) {
    // 35 fixed bytes and a name field of at least 8 make 43, within the 48. A name longer than 8
    // is written whole and is covered by its own length.
    LineWriter(report, 48 + module_name.size() + anchor_name.size())
        .text("DLL <")
        .left_aligned(module_name, 8)
        .text("> was loaded <")
        .text(anchor_name)
        .text("> was NOT FOUND\n");
}

// "DLL <%-8s> is loaded <%8.8lx, %8.8lx> <%s> address is %p\n", the pointer
// as 32-bit Windows prints it: eight upper-case digits.
void write_loaded_line(OutputStream& report, std::string_view module_name, std::uint32_t base,
                       std::uint32_t last_symbol_address, std::string_view anchor_name, std::uint32_t anchor_address) {
    // 37 bytes of fixed text, three numbers of 8 digits and a name field of at least 8 make 69,
    // within the 80.
    LineWriter(report, 80 + module_name.size() + anchor_name.size())
        .text("DLL <")
        .left_aligned(module_name, 8)
        .text("> is loaded <")
        .hex_lower(base)
        .text(", ")
        .hex_lower(last_symbol_address)
        .text("> <")
        .text(anchor_name)
        .text("> address is ")
        .hex_upper(anchor_address)
        .put('\n');
}

void write_module(OutputStream& standard_output, OutputStream& report, const ModuleLine& line) {
    const std::string_view module_path = field_text(line.entry.module_path);
    LineWriter(report, 16 + module_path.size()).text("\nThe DLL is <").text(module_path).text(">\n");
    // An index outside the table is named UNKNOWN, with base and last
    // address 0.
    const std::string_view module_name = line.row ? line.row->module_name : UNKNOWN_MODULE_NAME;
    const std::string_view anchor_name = line.row ? line.row->anchor_name : UNKNOWN_MODULE_NAME;
    if (line.load) write_symbol_load_failure(report, *line.load);
    // Address 0 stands for an anchor that was not found; returning here also leaves out the date
    // warning.
    if (line.entry.anchor_address == 0) {
        write_not_found_line(report, module_name, anchor_name);
        return;
    }
    write_loaded_line(report, module_name, line.base, line.last_symbol_address, anchor_name, line.entry.anchor_address);
    if (line.date_check && !line.date_check->match) {
        const std::string warning = date_warning(module_name, line.date_check->dbg_local, line.date_check->trap_local);
        standard_output.write(warning);
        report.write(warning);
    }
}

}  // namespace

void write_module_list_text(OutputStream& standard_output, OutputStream& report, const ModuleList& list,
                            bool complete) {
    // A list that is not listed loses its entries but can still get the closing line.
    if (list.listed) {
        if (list.executable) write_executable(report, *list.executable);
        for (const ModuleLine& line : list.entries) write_module(standard_output, report, line);
    }
    if (complete) report.write(CLOSING_LINE);
}

}  // namespace qmx
