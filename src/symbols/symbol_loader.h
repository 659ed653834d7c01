// Loading a module's symbol file whole into its slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"
#include "symbols/module_table.h"

namespace qmx {

// What a request for a slot's symbol file came to.
struct SymbolLoadResult {
    enum class Outcome {
        already_loaded,  // nothing was touched
        loaded,
        cannot_open,   // "Can't open %s rc = %ld\n"
        no_memory,     // "Can't get memory to read %s \n"
        cannot_read,   // "Can't read %s rc = %ld \n"
    };
    Outcome outcome = Outcome::already_loaded;
    std::string path;  // the path asked for, as it is printed
    long error_code = 0;  // the platform's code, for cannot_open and cannot_read

    bool failed() const { return outcome != Outcome::already_loaded && outcome != Outcome::loaded; }
};

// Makes sure the slot's image is loaded from symbol_directory + module_name +
// ".dbg". A loaded slot is never read again. A failure leaves the slot
// unloaded, to be tried again at the next request.
SymbolLoadResult try_load_symbol_file(ModuleTable& table, std::string_view symbol_directory,
                                      std::string_view module_name, std::size_t slot);

// The line a failed load writes to the report; empty for a load that did not
// fail.
std::string symbol_load_message(const SymbolLoadResult& result);

// try_load_symbol_file, with the failure's line written to `report`.
void load_symbol_file(ModuleTable& table, std::string_view symbol_directory, std::string_view module_name,
                      std::size_t slot, OutputStream& report);

// Makes `image`, a whole symbol file, the slot's image for the rest of the run.
// The anchor that the slot's relocation will ask for, when it is known, is
// looked up in the same walk that builds the index.
void adopt_image(ModuleRecord& record, std::vector<std::uint8_t> image,
                 std::optional<std::string_view> expected_anchor = std::nullopt);

}  // namespace qmx
