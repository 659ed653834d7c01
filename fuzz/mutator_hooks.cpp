// libFuzzer's hooks for the structure-aware mutator; its byte-level
// mutations (LLVMFuzzerMutate, which also uses the -dict= entries) serve as
// the fallback.
#include <cstddef>
#include <cstdint>

#include "structure_mutator.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    return qmx::fuzz::mutate_input(data, size, max_size, seed, LLVMFuzzerMutate);
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2, std::uint8_t* out,
                                                 std::size_t max_out_size, unsigned int seed) {
    return qmx::fuzz::cross_over_inputs(data1, size1, data2, size2, out, max_out_size, seed);
}
