// The temporary files that outputs are written to before they are renamed
// (`<name>.qmxtrap-XXXXXX`), and, on POSIX, feeding a run through a FIFO
// until it has written part of an output, so that a test can stop it there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "trap_builder.h"

namespace qmx::testing {

// The names of the temporary files in `directory`.
inline std::vector<std::string> temporary_files(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".qmxtrap-") != std::string::npos) names.push_back(name);
    }
    return names;
}

#if !defined(_WIN32)
// Writes every byte to the descriptor (the writing end of a FIFO).
inline void write_whole(int descriptor, const Bytes& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(written, 0);
        done += static_cast<std::size_t>(written);
    }
}
#endif

// Whether, within 30 seconds, a temporary file in `directory` whose name
// begins with `prefix` holds at least `bytes` bytes.
inline bool temporary_file_reaches(const std::string& directory, const std::string& prefix, std::uintmax_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : temporary_files(directory)) {
            std::error_code gone;  // renamed or removed meanwhile
            if (name.starts_with(prefix) && std::filesystem::file_size(directory + "/" + name, gone) >= bytes &&
                !gone) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace qmx::testing
