// The fuzz target's structure-aware mutator: it parses an input into its
// symbol files and trap records, changes fields, entries, frames and symbols
// while keeping the framing (or setting it a little off on purpose), and
// serialises the result. A share of the calls, and every input that holds
// neither a whole record nor a symbol file, go to the byte-level mutator.
// The same seed and input give the same result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mutations.h"

namespace qmx::fuzz {

// Mutates `size` bytes at `data` in place; returns the new size, at most
// `max_size`.
std::size_t mutate_input(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                         const ByteMutator& mutate_bytes);

// Writes into `out` (at most `max_out_size` bytes) an input made of parts of
// two inputs: records, module entries, frames or symbol files of the second
// put into the first, at most a little longer than the first. Returns its
// size; 0 when nothing could be made.
std::size_t cross_over_inputs(const std::uint8_t* first, std::size_t first_size, const std::uint8_t* second,
                              std::size_t second_size, std::uint8_t* out, std::size_t max_out_size, unsigned seed);

}  // namespace qmx::fuzz
