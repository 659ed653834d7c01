#include "symbols/symbol_loader.h"

#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/file_access.h"

namespace qmx {

namespace {

// The path exactly as it is printed: directory, module name, ".dbg". The
// platform layer takes backslashes as separators and finds the file whatever
// the letter case of its name. No length limit is imposed here: a path too
// long for the platform fails to open, and its error code is printed.
std::string symbol_file_path(std::string_view symbol_directory, std::string_view module_name) {
    std::string path;
    path.reserve(symbol_directory.size() + module_name.size() + 4);
    path.append(symbol_directory).append(module_name).append(".dbg");
    return path;
}

bool allocate(std::vector<std::uint8_t>& buffer, std::uint32_t size) {
    // A 32-bit process cannot hold a buffer above 2 GiB at all.
    if (size > buffer.max_size()) return false;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

SymbolLoadResult try_load_symbol_file(ModuleTable& table, std::string_view symbol_directory,
                                      std::string_view module_name, std::size_t slot) {
    SymbolLoadResult result;
    if (slot >= SLOT_COUNT) return result;
    ModuleRecord& record = table.slots[slot];
    if (record.loaded) return result;

    result.path = symbol_file_path(symbol_directory, module_name);
    FileHandle file;
    if (!open_existing_file(result.path, file)) {
        result.outcome = SymbolLoadResult::Outcome::cannot_open;
        result.error_code = last_error();
        return result;
    }
    record.image_size = file_size_low32(file);
    std::vector<std::uint8_t> buffer;
    if (!allocate(buffer, record.image_size)) {
        result.outcome = SymbolLoadResult::Outcome::no_memory;
        close_file(file);
        return result;
    }
    std::uint32_t bytes_read = 0;
    if (!read_file(file, buffer.data(), record.image_size, bytes_read) || bytes_read < record.image_size) {
        result.outcome = SymbolLoadResult::Outcome::cannot_read;
        result.error_code = last_error();
        close_file(file);
        return result;  // the buffer goes with this scope
    }
    close_file(file);
    // A row's slot is relocated by the row's anchor; the executable's by none.
    std::optional<std::string_view> anchor;
    if (const ModuleRow* row = module_row(static_cast<std::uint32_t>(slot))) anchor = row->anchor_name;
    adopt_image(record, std::move(buffer), anchor);
    result.outcome = SymbolLoadResult::Outcome::loaded;
    return result;
}

std::string symbol_load_message(const SymbolLoadResult& result) {
    char code[24];
    std::snprintf(code, sizeof code, "%ld", result.error_code);
    switch (result.outcome) {
        case SymbolLoadResult::Outcome::cannot_open:
            return "Can't open " + result.path + " rc = " + code + "\n";
        case SymbolLoadResult::Outcome::no_memory:
            return "Can't get memory to read " + result.path + " \n";
        case SymbolLoadResult::Outcome::cannot_read:
            return "Can't read " + result.path + " rc = " + code + " \n";
        case SymbolLoadResult::Outcome::already_loaded:
        case SymbolLoadResult::Outcome::loaded:
            break;
    }
    return {};
}

void load_symbol_file(ModuleTable& table, std::string_view symbol_directory, std::string_view module_name,
                      std::size_t slot, OutputStream& report) {
    const SymbolLoadResult result = try_load_symbol_file(table, symbol_directory, module_name, slot);
    if (result.failed()) report.write(symbol_load_message(result));
}

void adopt_image(ModuleRecord& record, std::vector<std::uint8_t> image,
                 std::optional<std::string_view> expected_anchor) {
    record.image = std::move(image);
    record.image_size = static_cast<std::uint32_t>(record.image.size());
    record.index = SymbolIndex(record.image, expected_anchor);
    record.loaded = true;
}

}  // namespace qmx
