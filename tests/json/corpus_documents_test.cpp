// The JSON report of every input of the fuzzer's seed corpus (damaged and
// hostile files among them), in a full report and in version mode: the text
// report and standard output are those of the run without --json, and every
// document is JSON (and is checked against the schema with the others).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json_checks.h"
#include "json_documents.h"
#include "tool_runner.h"

namespace qmx {
namespace {

using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Unpacks an input of the fuzz target: one byte n (taken modulo 5), then n
// times a little-endian u16 length and that many bytes of a symbol file, then
// the trap file. The symbol files are those of the executable and of the
// first three rows of the module table.
void unpack(const std::string& input, const ScratchDirectory& dir) {
    static const char* const NAMES[] = {"QMXSRV.dbg", "QMXSYS.dbg", "QMXKRN.dbg", "QMXMEM.dbg"};
    std::filesystem::create_directories(dir.file("syms"));
    std::size_t at = 0;
    const unsigned files = input.empty() ? 0 : static_cast<unsigned char>(input[at++]) % 5;
    for (unsigned i = 0; i < files && at + 2 <= input.size(); ++i) {
        std::size_t length = static_cast<unsigned char>(input[at]) | static_cast<unsigned char>(input[at + 1]) << 8;
        at += 2;
        length = std::min(length, input.size() - at);
        dir.write(std::string("syms/") + NAMES[i], input.substr(at, length));
        at += length;
    }
    dir.write("input.TRP", input.substr(at));
}

TEST(CorpusDocuments, EveryInputGivesAWholeDocumentBesideTheUnchangedReport) {
    const std::filesystem::path corpus = std::filesystem::path(QMXTRAP_SOURCE_DIR) / "fuzz" / "corpus";
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++inputs;
        ScratchDirectory dir;
        unpack(read_file(entry.path()), dir);
        ToolOptions options;
        options.working_directory = dir.path();
        options.environment["TZ"] = "UTC";
        for (const char* mode : {"-f", "-v"}) {
            const ToolRun plain = testing::run_tool({"-p", "syms", mode, "input.TRP", "plain.txt"}, options);
            const ToolRun with_json =
                testing::run_tool({"--json", "out.json", "-p", "syms", mode, "input.TRP", "report.txt"}, options);
            EXPECT_EQ(with_json.status, plain.status);
            EXPECT_EQ(with_json.standard_output, plain.standard_output);
            EXPECT_EQ(dir.read("report.txt"), dir.read("plain.txt"));
            const nlohmann::json document = testing::parse_and_keep_json(dir.read("out.json").value_or(""));
            ASSERT_TRUE(document.is_object());
            EXPECT_EQ(document["end"]["exit_status"], with_json.status);
            EXPECT_EQ(testing::standard_output_of(document), with_json.standard_output);
        }
    }
    EXPECT_GT(inputs, 0u);
}

}  // namespace
}  // namespace qmx
