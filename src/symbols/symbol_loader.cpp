#include "symbols/symbol_loader.h"

#include <memory>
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
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

void load_symbol_file(ModuleTable& table, std::string_view symbol_directory, std::string_view module_name,
                      std::size_t slot, OutputStream& report) {
    if (slot >= SLOT_COUNT) return;
    ModuleRecord& record = table.slots[slot];
    if (record.loaded) return;

    const std::string path = symbol_file_path(symbol_directory, module_name);
    FileHandle file;
    if (!open_existing_file(path, file)) {
        report.printf("Can't open %s rc = %ld\n", path.c_str(), last_error());
        return;
    }
    record.image_size = file_size_low32(file);
    std::vector<std::uint8_t> buffer;
    if (!allocate(buffer, record.image_size)) {
        report.printf("Can't get memory to read %s \n", path.c_str());
        close_file(file);
        return;
    }
    std::uint32_t bytes_read = 0;
    if (!read_file(file, buffer.data(), record.image_size, bytes_read) || bytes_read < record.image_size) {
        const long error = last_error();
        report.printf("Can't read %s rc = %ld \n", path.c_str(), error);
        close_file(file);
        return;  // the buffer goes with this scope
    }
    close_file(file);
    // A row's slot is relocated by the row's anchor; the executable's by none.
    std::optional<std::string_view> anchor;
    if (const ModuleRow* row = module_row(static_cast<std::uint32_t>(slot))) anchor = row->anchor_name;
    adopt_image(record, std::move(buffer), anchor);
}

void adopt_image(ModuleRecord& record, std::vector<std::uint8_t> image,
                 std::optional<std::string_view> expected_anchor) {
    record.image = SlotImage(std::make_shared<const SymbolImage>(FileImage(std::move(image)), expected_anchor));
    record.image_size = static_cast<std::uint32_t>(record.image.size());
    record.anchor_answer.reset();
    record.loaded = true;
}

}  // namespace qmx
