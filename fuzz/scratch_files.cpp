/*
 * Creates one temporary directory for the process, keeps its name in a plain array for the exit
 * handler, and writes files whose failures come back as false.
 */
#include "scratch_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace qmx::fuzz {

namespace {

// The directory's name is kept apart from any object with a destructor, so
// that the exit handler can still read it.
char work_directory_name[4096];

void remove_work_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(work_directory_name, ignored);
}

}  // namespace

const std::filesystem::path& work_directory() {
    static const std::filesystem::path directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmxtrap-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so afterwards the pattern holds the real name. The
        // size test leaves room for the terminating null copied below.
        if (pattern.size() >= sizeof work_directory_name || ::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::memcpy(work_directory_name, pattern.c_str(), pattern.size() + 1);
        std::atexit(remove_work_directory);
        return std::filesystem::path(pattern);
    }();
    return directory;
}

bool write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered bytes, so a late write error shows in fail() only after it; a
    // failed open sets the same state.
    out.close();
    return !out.fail();
}

void say_input_skipped(const char* target, const std::filesystem::path& path) {
    std::fprintf(stderr, "%s: scratch file %s could not be written; input skipped\n", target, path.c_str());
}

}  // namespace qmx::fuzz
