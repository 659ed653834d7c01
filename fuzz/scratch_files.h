// The scratch files of a fuzz target: a directory of its own under TMPDIR,
// made at the first call and removed when the process exits, and files
// written there whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qmx::fuzz {

// The scratch directory of this process.
const std::filesystem::path& work_directory();

// Writes a scratch file; false when it could not be written whole (a full
// disk), which is no finding of the tool: the caller skips the input.
bool write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

// Says on standard error that the input was skipped, as a scratch file could
// not be written.
void say_input_skipped(const char* target, const std::filesystem::path& path);

}  // namespace qmx::fuzz
