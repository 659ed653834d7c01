// The names of each input's outputs in the output directory.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qmx {

// The names the batch's own files take (summary.txt, signatures.jsonl,
// index.html), which no input's outputs may.
inline constexpr std::string_view RESERVED_OUTPUT_NAMES[] = {"summary", "signatures", "index"};

// The file-name part of a path (after its last "/" or "\"; trailing ones
// dropped) less its extension (from its last "." on, unless the name begins
// there). "input" for a path that has none (empty, "/", ".", "..").
std::string output_base_name(std::string_view path);

// One name per input, in argument order: its base name, or when an earlier
// input (or the batch's own files) took that name already, letter case
// ignored, the name with ".2", ".3" ... added, the first not taken.
std::vector<std::string> output_names(std::span<const std::string> inputs);

}  // namespace qmx
