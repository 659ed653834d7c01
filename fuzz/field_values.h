// Values that make the tool take its branches: exception codes, register
// group masks, paths, time stamps, code bytes, and the addresses at which the
// symbols of one input lie once the tool has relocated its modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "input_model.h"
#include "random.h"

namespace qmx::fuzz {

std::uint32_t pick_exception_code(Random& random);
std::uint32_t pick_context_flags(Random& random);
std::string_view pick_exe_path(Random& random);
std::string_view pick_module_path(Random& random);
// A module_index: mostly rows whose symbol files the input can carry.
std::uint32_t pick_module_index(Random& random);
// A value near `value`: a few units, or a power of two, above or below.
std::uint32_t nudge(Random& random, std::uint32_t value);
std::uint32_t pick_interesting_u32(Random& random);
// A FILETIME near `stamp`: the same minute, a second or a minute off, or a
// value at the ends of what converts to calendar fields.
std::uint64_t pick_time_near(Random& random, std::uint64_t stamp);
// A few x86 instructions: common ones, prefixes, long and invalid encodings.
Bytes pick_code_bytes(Random& random);
// A symbol name: the anchors of the module table, the exception handler's
// routine, or names made to look like them.
Bytes pick_symbol_name(Random& random);

// The index of the input's symbol file for a module row, if the layout
// carries one for that row's module.
std::optional<std::size_t> symbol_file_of_row(std::uint32_t module_index);
// The anchor name of a row ("" outside the table).
std::string_view anchor_name_of_row(std::uint32_t module_index);
// The offset of the last record named `name`, as relocation finds it.
std::optional<std::uint32_t> offset_of_symbol(const SymbolFile& file, std::string_view name);

// Where the input's symbols, code and stack lie, as the tool will see them.
class AddressBook {
public:
    explicit AddressBook(const FuzzInput& input);

    // An address worth naming: a symbol or just past one, the exception
    // handler, a module range's edge, the code dump, the stack, a constant.
    std::uint32_t pick(Random& random) const;
    // The address of a symbol of the exception handler's routine, if any.
    std::optional<std::uint32_t> pick_handler(Random& random) const;

private:
    void add_module(const FuzzInput& input, std::uint32_t module_index, std::uint32_t anchor_address);
    void add_symbols(const SymbolFile& file, std::uint32_t base);

    std::vector<std::uint32_t> symbols_;
    std::vector<std::uint32_t> handlers_;
    std::vector<std::uint32_t> edges_;
    std::vector<std::uint32_t> code_;
    std::vector<std::uint32_t> stack_;
};

}  // namespace qmx::fuzz
