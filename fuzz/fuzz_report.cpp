// libFuzzer target: the whole run, full report and version mode, each also
// with the JSON report, and the full report also as the brief summary with
// the stack scan, over one input split into a trap file and up to four
// symbol files.
//
// Input layout: one byte n (taken modulo 5) for the number of symbol files,
// then n times a little-endian u16 length and that many bytes of a symbol
// file, then the trap file. The symbol files are the executable's and those of
// the first three rows of the module table. The trap file is named
// "input.TRP", or "input.trp" when the first byte divided by 5 is odd: of a
// name without ".TRP" only the first record carries the module lines.
// fuzz/structure_mutator.h mutates inputs of this layout by their elements.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// Writes a scratch file; false when it could not be written whole (a full
// disk), which is no finding of the tool: the input is then skipped.
bool write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
}

void say_input_skipped(const std::filesystem::path& path) {
    std::fprintf(stderr, "fuzz_report: scratch file %s could not be written; input skipped\n", path.c_str());
}

bool file_holds(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

struct Run {
    int status;
    std::string standard_output;
};

Run run(const std::vector<std::string>& arguments) {
    Run result;
    qmx::OutputStream standard_output(result.standard_output);
    result.status = qmx::run_qmxtrap(arguments, standard_output, /*now=*/1'700'000'000);
    standard_output.flush();
    return result;
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The same run with --json: the report, standard output and status are those
// of the run without it, and the document is JSON (parsed by a real parser)
// that ends with that status.
void check_json_run(std::vector<std::string> arguments, const Run& plain, const std::string& plain_report,
                    const std::filesystem::path& report, const std::filesystem::path& document) {
    arguments.insert(arguments.begin(), {"--json", document.string()});
    const Run with_json = run(arguments);
    if (with_json.status != plain.status || with_json.standard_output != plain.standard_output) std::abort();
    if (read_whole(report) != plain_report) std::abort();
    const nlohmann::json parsed = nlohmann::json::parse(read_whole(document));  // throws on a broken document
    if (parsed.at("end").at("exit_status") != plain.status) std::abort();
}

// The same run with --brief --scan and without the outfile: the status is
// that of the run without them, and standard output is the summary alone, at
// most 20 lines for the failing record and 11 for the others.
void check_brief_run(std::vector<std::string> arguments, const Run& plain) {
    arguments.pop_back();  // the outfile
    arguments.insert(arguments.begin(), {"--brief", "--scan"});
    const Run brief = run(arguments);
    if (brief.status != plain.status) std::abort();
    std::size_t lines = 0;
    for (const char c : brief.standard_output) lines += c == '\n' ? 1 : 0;
    if (lines > 31 || (!brief.standard_output.empty() && brief.standard_output.back() != '\n')) std::abort();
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
        if (!write_file(directory / SYMBOL_FILE_NAMES[i], data + at, length)) {
            say_input_skipped(directory / SYMBOL_FILE_NAMES[i]);
            return 0;
        }
        at += length;
    }
    const std::filesystem::path trap = directory / (size > 0 && data[0] / 5 % 2 == 1 ? "input.trp" : "input.TRP");
    if (!write_file(trap, data + at, size - at) || !file_holds(trap, data + at, size - at)) {
        say_input_skipped(trap);
        return 0;
    }

    const std::string symbols = directory.string();
    const std::filesystem::path report = directory / "report.txt";
    for (const char* mode : {"-f", "-v"}) {
        const std::vector<std::string> arguments = {"-p", symbols, mode, trap.string(), report.string()};
        const Run plain = run(arguments);
        if (plain.status != 0 && plain.status != 4 && plain.status != 8) std::abort();
        const std::string plain_report = read_whole(report);
        check_json_run(arguments, plain, plain_report, report, directory / "report.json");
        if (std::string(mode) == "-f") check_brief_run(arguments, plain);
        // The trap file is only ever read.
        if (!file_holds(trap, data + at, size - at)) std::abort();
    }
    return 0;
}
