// The structure-aware mutations of one fuzz input, each on one kind of
// element. Each returns whether it changed anything. Mutations that add bytes
// keep within `room`; counts and sizes in the fields follow the elements,
// except where a mutation sets them a little off on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "field_values.h"
#include "input_model.h"
#include "random.h"

namespace qmx::fuzz {

// libFuzzer's own byte-level mutation (or a stand-in in tests): changes
// `size` bytes at `data` in place, returns the new size, at most `max_size`.
using ByteMutator = std::function<std::size_t(std::uint8_t* data, std::size_t size, std::size_t max_size)>;

struct Mutation {
    FuzzInput& input;
    Random& random;
    const AddressBook& addresses;
    const ByteMutator& mutate_bytes;
    std::size_t room;  // bytes the input may still grow by

    // Runs mutate_bytes over `bytes`, which may grow by up to `growth` bytes
    // (within room) or keep their size when `growth` is 0 and `fixed_size`.
    void mutate_piece(Bytes& bytes, std::size_t growth, bool fixed_size = false) const;
};

// Trap file
bool mutate_header(Mutation& m);
bool mutate_exception(Mutation& m);
bool mutate_context(Mutation& m);
bool mutate_module_entry(Mutation& m);
bool change_module_list(Mutation& m);
bool mutate_code(Mutation& m);
bool mutate_frame(Mutation& m);
bool change_frame_list(Mutation& m);
bool mutate_stack(Mutation& m);
bool change_records(Mutation& m);
bool mutate_element_bytes(Mutation& m);

// Symbol files
bool mutate_symbol(Mutation& m);
bool change_symbol_list(Mutation& m);
bool change_symbol_files(Mutation& m);

}  // namespace qmx::fuzz
