// The state of one run, created by the driver and handed by reference to every
// report section.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/output_stream.h"
#include "symbols/directory_listing_cache.h"
#include "symbols/module_table.h"
#include "symbols/symbol_image_source.h"
#include "symbols/symbol_loader.h"
#include "trapfile/layouts.h"
#include "trapfile/trap_reader.h"

namespace qmx {

// What a section hands back to the driver: none, or the element of the record
// that was cut short. module_entry is a ModuleEntry cut short, which ends the
// run with status 8 instead of 0.
enum class SectionFailure { none, exception_record, context_record, code_dump, stack_dump, module_entry };

struct RunState {
    RunState(TrapReader& trap_file, OutputStream& standard_output, OutputStream& report_sink)
        : trap(trap_file), out(standard_output), report(report_sink) {}

    bool version_mode = false;
    std::string symbol_directory;  // ends in a backslash once set up
    std::string input_path;        // the infile argument, unchanged
    TrapReader& trap;
    OutputStream& out;     // standard output
    OutputStream& report;  // the report sink: the outfile, or `out` itself
    bool trp_input = false;
    bool module_list_done = false;

    TrapHeader header;           // the current record's header
    EXCEPTION_RECORD exception;  // the last exception record read
    CONTEXT context;             // the last context record read; Esp advanced by the stack dump
    std::uint32_t failing_address = 0;
    std::uint32_t extra_frame_address = 0;  // cleared for every record

    ModuleTable modules;  // the 55 slots, loaded lazily, kept for the run
    DirectoryListingCache symbol_listings;  // the symbol directory's listings, kept for the run
    const SymbolImageSource* symbol_images = &file_image_source();
    unsigned symbol_threads = 1;  // threads that load a module list's symbol files; set by the driver

    SymbolLoading symbol_loading() { return {symbol_directory, symbol_listings, *symbol_images, symbol_threads}; }

    // The instant whose time-zone bias turns UTC stamps into local time.
    std::time_t now = 0;
};

}  // namespace qmx
