// libFuzzer target: the whole run, full report and version mode, over one
// input split into a trap file and up to four symbol files.
//
// Input layout: one byte n (taken modulo 5) for the number of symbol files,
// then n times a little-endian u16 length and that many bytes of a symbol
// file, then the trap file. The symbol files are the executable's and those of
// the first three rows of the module table. The trap file is named
// "input.TRP", or "input.trp" when the first byte divided by 5 is odd: of a
// name without ".TRP" only the first record carries the module lines.
// fuzz/structure_mutator.h mutates inputs of this layout by their elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/output_stream.h"

namespace {

const char* const SYMBOL_FILE_NAMES[] = {"QMXSRV.dbg", "QMXSYS.dbg", "QMXKRN.dbg", "QMXMEM.dbg"};

// The scratch directory of this process, removed when it exits. Its name is
// kept apart from any object with a destructor, so that the exit handler can
// still read it.
char work_directory_name[4096];

void remove_work_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(work_directory_name, ignored);
}

const std::filesystem::path& work_directory() {
    static const std::filesystem::path directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmxtrap-fuzz-XXXXXX").string();
        if (pattern.size() >= sizeof work_directory_name || ::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::memcpy(work_directory_name, pattern.c_str(), pattern.size() + 1);
        std::atexit(remove_work_directory);
        return std::filesystem::path(pattern);
    }();
    return directory;
}

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool file_holds(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

int run(const std::vector<std::string>& arguments) {
    std::string captured;
    qmx::OutputStream standard_output(captured);
    return qmx::run_qmxtrap(arguments, standard_output, /*now=*/1'700'000'000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& directory = work_directory();
    for (const char* name : SYMBOL_FILE_NAMES) std::filesystem::remove(directory / name);

    std::size_t at = 0;
    const unsigned symbol_files = size > 0 ? data[at++] % 5 : 0;
    for (unsigned i = 0; i < symbol_files && at + 2 <= size; ++i) {
        std::size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length > size - at) length = size - at;
        write_file(directory / SYMBOL_FILE_NAMES[i], data + at, length);
        at += length;
    }
    const std::filesystem::path trap = directory / (size > 0 && data[0] / 5 % 2 == 1 ? "input.trp" : "input.TRP");
    write_file(trap, data + at, size - at);

    const std::string symbols = directory.string();
    for (const char* mode : {"-f", "-v"}) {
        const int status = run({"-p", symbols, mode, trap.string(), "/dev/null"});
        if (status != 0 && status != 4 && status != 8) std::abort();
        // The trap file is only ever read.
        if (!file_holds(trap, data + at, size - at)) std::abort();
    }
    return 0;
}
