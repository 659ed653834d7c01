// The product modules the tool knows, and one ModuleRecord per slot for the
// whole run: slots 0 to 53 belong to the rows of the built-in table, slot 54
// (EXE_SLOT) to the failing executable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_image.h"
#include "platform/win_types.h"
#include "symbols/symbol_image.h"

namespace qmx {

inline constexpr std::size_t MODULE_ROW_COUNT = 54;
inline constexpr std::size_t EXE_SLOT = 54;
inline constexpr std::size_t SLOT_COUNT = 55;
inline constexpr std::uint32_t EXE_IMAGE_BASE = 0x400000;

struct ModuleRow {
    std::string_view module_name;  // upper case, at most 8 characters
    std::string_view anchor_name;  // a symbol of the module, as its symbol file spells it
};

// The built-in rows, in module_index order.
const std::array<ModuleRow, MODULE_ROW_COUNT>& module_rows();

// The row that a ModuleEntry's module_index names, or null for an index
// outside the table.
const ModuleRow* module_row(std::uint32_t module_index);

// The anchor of the first row whose symbol file has this name (its module
// name and ".dbg", in any letter case): what the image of a file made before
// any slot asks for it is told to look up. None for any other name (an
// executable's file).
std::optional<std::string_view> anchor_of_symbol_file(std::string_view file_name);

// The text written for a module_index outside the table.
inline constexpr std::string_view UNKNOWN_MODULE_NAME = "UNKNOWN";

// The module_name of the row, or UNKNOWN_MODULE_NAME outside the table.
std::string_view module_name_for_index(std::uint32_t module_index);

// The answer for the last anchor name a slot was relocated by, when its
// image did not know it already: relocating the slot again by the same name
// walks no records.
struct AnchorAnswer {
    std::string name;
    std::optional<std::uint32_t> offset;
};

// A load of the slot's symbol file that was tried ahead of its request (see
// prepare_symbol_files()) and failed: the next request for the slot by the
// same path reports it instead of trying again; any other request tries.
struct PreparedFailure {
    std::string path;
    FileFailure failure;
    std::optional<std::uint32_t> image_size;  // the size the system reported, when it got that far
};

struct ModuleRecord {
    FILETIME dbg_time;
    std::uint32_t base = 0;
    std::uint32_t last_symbol_address = 0;
    bool loaded = false;  // the image holds the whole symbol file
    SlotImage image;      // never freed or replaced once loaded; the image itself never changes
    std::uint32_t image_size = 0;
    std::optional<AnchorAnswer> anchor_answer;
    std::optional<PreparedFailure> prepared_failure;
    // The path prepare_symbol_files() loaded the image from, until the slot's
    // first request has come.
    std::optional<std::string> prepared_path;
};

struct ModuleTable {
    std::array<ModuleRecord, SLOT_COUNT> slots;
};

}  // namespace qmx
