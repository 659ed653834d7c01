// --redact: the trap file with its stack words zeroed but those the analysis
// reads and code addresses, alone and in a batch; and the redacted file
// analysed as the original is, over a corpus of trap files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/trap_redaction.h"
#include "handler_world.h"
#include "json_documents.h"
#include "tool_runner.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using testing::Bytes;
using testing::RecordFields;
using testing::ToolOptions;
using testing::ToolRun;

const std::string EXAMPLES = std::string(QMXTRAP_SOURCE_DIR) + "/examples";

ToolRun run_in(const std::string& directory, const std::vector<std::string>& arguments) {
    ToolOptions tool;
    tool.working_directory = directory;
    tool.environment["TZ"] = "UTC";
    return testing::run_tool(arguments, tool);
}

std::string file_bytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char piece[4096];
        for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) bytes.append(piece, got);
        std::fclose(file);
    }
    return bytes;
}

// `bytes` with the words at these offsets zeroed.
std::string zeroed_at(std::string bytes, const std::vector<std::size_t>& offsets) {
    for (const std::size_t offset : offsets) bytes.replace(offset, 4, 4, '\0');
    return bytes;
}

// The words [first, last) of a stack at `offset`, but those in `kept`.
std::vector<std::size_t> stack_words(std::size_t offset, std::size_t count, const std::vector<std::size_t>& kept) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::find(kept.begin(), kept.end(), i) == kept.end()) offsets.push_back(offset + 4 * i);
    }
    return offsets;
}

// The sample's two stacks: 19 words at 1858 (the next record's header at
// 1934) and 5 words at 2486, the file's last bytes. Kept: the return
// addresses 1040042A, 10002050 and 00401214 of the first, 10003010 of the
// second; the query text and every other word are zeroed.
TEST(Redaction, ZeroesTheSamplesStackButItsCodeAddresses) {
    testing::ScratchDirectory dir;
    const ToolRun run =
        run_in(dir.path(), {"--redact", "-p", EXAMPLES + "/symbols", EXAMPLES + "/sample.trp", "out.trp"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.standard_output, "20 of 24 stack words zeroed in out.trp\n");
    EXPECT_EQ(run.standard_error, "");
    std::vector<std::size_t> zeroed = stack_words(1858, 19, {1, 15, 18});
    const std::vector<std::size_t> second = stack_words(2486, 5, {1});
    zeroed.insert(zeroed.end(), second.begin(), second.end());
    const std::string original = file_bytes(EXAMPLES + "/sample.trp");
    ASSERT_EQ(original.size(), 2506u);
    EXPECT_EQ(dir.read("out.trp").value_or(""), zeroed_at(original, zeroed));
}

TEST(Redaction, NeedsAnOutfileAndNoReport) {
    testing::ScratchDirectory dir;
    const std::string sample = EXAMPLES + "/sample.trp";
    const ToolRun alone = run_in(dir.path(), {"--redact", sample});
    EXPECT_EQ(alone.status, 4);
    EXPECT_EQ(alone.standard_error, "qmxtrap: --redact writes the redacted trap file to the outfile: name one\n");
    const ToolRun brief = run_in(dir.path(), {"--redact", "--brief", sample, "out.trp"});
    EXPECT_EQ(brief.standard_error,
              "qmxtrap: --redact writes a trap file; it cannot be given with -v, --brief or --json\n");
    EXPECT_FALSE(dir.exists("out.trp"));
    const ToolRun batch = run_in(dir.path(), {"--batch", "--redact", "--json", "-o", "out", sample});
    EXPECT_EQ(batch.status, 64);
    EXPECT_EQ(batch.standard_output, "qmxtrap --batch -o OUTDIR [options] [--] FILES...\n");
    EXPECT_EQ(batch.standard_error,
              "qmxtrap: --redact writes each file's redacted trap file in place of its report: not with --json or "
              "--brief (qmxtrap --batch --help)\n");
    EXPECT_FALSE(dir.exists("out"));
}

// QMXMEM not found in the process (its symbol file loaded, unrelocated:
// its slot answers for the first 64 KiB), and a stack of a word in QMXSQL's
// range before its first symbol (kept for the range alone), one that names
// mem_pool_get in that slot (kept for the scan alone), text, and a return
// address (both).
RecordFields each_kind_of_word() {
    RecordFields record = sql_read_fault();
    record.modules[1].anchor_address = 0;
    record.stack_words = {SQL_BASE + 0x10, 0x00000A10, 0x454C4553, SQL_EXECUTE + 0x2A};
    return record;
}

// The corpus: the examples and trap files of the builder that reach the
// look-ahead, the scan, a stack cut short and words of customer text.
std::vector<std::pair<std::string, Bytes>> built_corpus() {
    std::vector<std::pair<std::string, Bytes>> corpus;
    RecordFields fault = sql_read_fault();
    // "SELECT NAME, TOT" and code addresses among it.
    fault.stack_words = {0x0012FF30, SQL_EXECUTE + 0x2A, 0x454C4553,         0x4E205443, RTK_ALLOC + 0x10,
                         0x2C454D41, 0x544F5420,         SERVER_LOOP + 0x10, 0x00000003, 0x7C901234};
    corpus.emplace_back("secret.trp", testing::build_trap_file({fault, waiting_thread(2744)}));
    RecordFields cut = sql_read_fault();
    cut.word_count = 40;
    cut.stack_words = {0x454C4553, SQL_EXECUTE + 0x2A, 0x4E205443};
    corpus.emplace_back("cut.trp", testing::build_trap_file({cut}));
    // The look-ahead reads the first word, which names nothing.
    RecordFields handler = testing::record_in_handler({{0x0012FF30, 0x00401010, 0, 0, 0}}, {0x6c6c6568, 0x00401004});
    corpus.emplace_back("handler.trp", testing::build_trap_file({handler}));
    corpus.emplace_back("kinds.trp", testing::build_trap_file({each_kind_of_word()}));
    return corpus;
}

// Everything of a JSON report but its stack bytes.
nlohmann::json without_stack_bytes(nlohmann::json document) {
    for (nlohmann::json& record : document["records"]) {
        if (record.contains("stack") && record["stack"].is_object()) record["stack"].erase("hex");
    }
    return document;
}

struct Outputs {
    ToolRun brief;
    std::string json;
};

Outputs analyse(const std::string& directory, const std::vector<std::string>& options, const std::string& name) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--brief", "--json=report.json", name});
    Outputs outputs;
    outputs.brief = run_in(directory, arguments);
    outputs.json = file_bytes(directory + "/report.json");
    return outputs;
}

// Under the same options and symbol files (all of them, none, the wrong
// ones), with and without --scan, the redacted file's brief summary (its
// signature, detail id and severity) and its JSON report but for the stack's
// bytes are those of the original.
TEST(Redaction, AnalysedAsTheOriginalOverTheCorpus) {
    testing::ScratchDirectory dir;
    write_symbol_directory(dir);
    std::filesystem::create_directories(dir.file("empty"));
    std::filesystem::create_directories(dir.file("handler_syms"));
    dir.write("handler_syms/QMXSRV.dbg", testing::handler_executable_symbols());
    std::vector<std::pair<std::string, Bytes>> corpus = built_corpus();
    for (const char* name : {"sample.trp", "sample-again.trp", "cut-short.trp", "execute-fault.trp", "null-read.trp",
                             "stack-overflow.trp", "write-fault.trp"}) {
        const std::string bytes = file_bytes(EXAMPLES + "/" + name);
        corpus.emplace_back(name, Bytes(bytes.begin(), bytes.end()));
    }
    const std::vector<std::string> symbol_directories = {EXAMPLES + "/symbols", dir.file("syms"), dir.file("empty"),
                                                         dir.file("handler_syms")};
    std::size_t zeroed_somewhere = 0;
    for (const auto& [name, bytes] : corpus) {
        for (const std::string& symbols : symbol_directories) {
            SCOPED_TRACE(name + " with " + symbols);
            const std::string original = dir.file("original");
            const std::string redacted = dir.file("redacted");
            std::filesystem::remove_all(original);
            std::filesystem::remove_all(redacted);
            std::filesystem::create_directories(original);
            std::filesystem::create_directories(redacted);
            dir.write("original/" + name, bytes);
            const ToolRun redaction = run_in(original, {"--redact", "-p", symbols, name, redacted + "/" + name});
            ASSERT_TRUE(std::filesystem::exists(redacted + "/" + name)) << redaction.standard_error;
            const std::string written = file_bytes(redacted + "/" + name);
            EXPECT_EQ(written.size(), bytes.size());
            if (written != std::string(bytes.begin(), bytes.end())) ++zeroed_somewhere;
            for (const std::vector<std::string>& scan : {std::vector<std::string>{}, {"--scan"}, {"--scan=8"}}) {
                std::vector<std::string> options = {"-p", symbols};
                options.insert(options.end(), scan.begin(), scan.end());
                const Outputs before = analyse(original, options, name);
                const Outputs after = analyse(redacted, options, name);
                EXPECT_EQ(after.brief.status, before.brief.status);
                EXPECT_EQ(after.brief.standard_output, before.brief.standard_output);
                EXPECT_EQ(after.brief.standard_error, before.brief.standard_error);
                ASSERT_FALSE(before.json.empty());
                EXPECT_EQ(without_stack_bytes(testing::parse_and_keep_json(after.json)).dump(1),
                          without_stack_bytes(testing::parse_and_keep_json(before.json)).dump(1));
            }
        }
    }
    EXPECT_GT(zeroed_somewhere, corpus.size());
}

// The customer's text is gone; the code addresses stay.
TEST(Redaction, LeavesNoTextOfTheStack) {
    testing::ScratchDirectory dir;
    write_symbol_directory(dir);
    const auto corpus = built_corpus();
    dir.write("secret.trp", corpus.front().second);
    const ToolRun run = run_in(dir.path(), {"--redact", "-p", "syms", "secret.trp", "out.trp"});
    EXPECT_EQ(run.standard_output, "8 of 11 stack words zeroed in out.trp\n");
    const std::string written = dir.read("out.trp").value_or("");
    EXPECT_EQ(written.find("SELECT"), std::string::npos);
    EXPECT_EQ(written.find("NAME"), std::string::npos);
    EXPECT_EQ(written.find("wait"), std::string::npos);
}

TEST(Redaction, KeepsWordsOfAModuleRangeAndWordsTheScanLists) {
    testing::ScratchDirectory dir;
    write_symbol_directory(dir);
    const Bytes bytes = testing::build_trap_file({each_kind_of_word()});
    dir.write("kinds.trp", bytes);
    const ToolRun run = run_in(dir.path(), {"--redact", "-p", "syms", "kinds.trp", "out.trp"});
    EXPECT_EQ(run.standard_output, "1 of 4 stack words zeroed in out.trp\n");
    const std::string original(bytes.begin(), bytes.end());
    EXPECT_EQ(dir.read("out.trp").value_or(""), zeroed_at(original, {original.size() - 8}));
    const ToolRun scan = run_in(dir.path(), {"--scan", "-p", "syms", "out.trp"});
    EXPECT_NE(scan.standard_output.find("00000A10 offset: 00000010 in <mem_pool_get>  <mempool.c>\n"), std::string::npos)
        << scan.standard_output;
}

// More runs of zeroed words than are held at a time: the copy is written as
// they are found, and is the same as the one made in memory.
TEST(Redaction, AStackOfManyRunsIsWrittenAsTheyAreFound) {
    testing::ScratchDirectory dir;
    write_symbol_directory(dir);
    RecordFields record = sql_read_fault();
    record.stack_words.clear();
    for (std::size_t i = 0; i < 2 * StackRedaction::MAX_HELD + 10; ++i) {
        record.stack_words.push_back(SQL_EXECUTE + 0x2A);
        record.stack_words.push_back(0x454C4553);
    }
    const Bytes bytes = testing::build_trap_file({record});
    dir.write("many.trp", bytes);
    const ToolRun run = run_in(dir.path(), {"--redact", "-p", "syms", "many.trp", "out.trp"});
    EXPECT_EQ(run.standard_output, "131082 of 262164 stack words zeroed in out.trp\n");
    const std::string original(bytes.begin(), bytes.end());
    const std::size_t stack = original.size() - 8 * (2 * StackRedaction::MAX_HELD + 10);
    std::vector<std::size_t> text;
    for (std::size_t at = stack + 4; at < original.size(); at += 8) text.push_back(at);
    const std::string expected = zeroed_at(original, text);
    EXPECT_EQ(dir.read("out.trp").value_or("") == expected, true);
    AnalysisSettings settings;
    settings.symbol_directory = dir.file("syms") + "\\";
    settings.module_list_every_record = true;
    const std::optional<RedactedTrap> redacted = redact_trap_bytes(bytes, settings);
    ASSERT_TRUE(redacted.has_value());
    EXPECT_EQ(std::string(redacted->bytes.begin(), redacted->bytes.end()) == expected, true);
    EXPECT_EQ(redacted->zeroed_words, 131082u);
}

// A batch writes OUTDIR/<name>.trp, the single run's bytes, and the line in
// OUTDIR/<name>.out; the store calls the same redaction over bytes.
TEST(Redaction, ABatchAndBytesInMemoryRedactAsASingleRun) {
    testing::ScratchDirectory dir;
    write_symbol_directory(dir);
    for (const auto& [name, bytes] : built_corpus()) dir.write(name, bytes);
    const ToolRun batch =
        run_in(dir.path(), {"--batch", "--redact", "-o", "out", "-p", "syms", "secret.trp", "cut.trp"});
    EXPECT_EQ(batch.standard_error, "");
    for (const std::string name : {"secret", "cut"}) {
        SCOPED_TRACE(name);
        const ToolRun single = run_in(dir.path(), {"--redact", "-p", "syms", name + ".trp", name + "-single.trp"});
        const std::string expected = dir.read(name + "-single.trp").value_or("(none)");
        EXPECT_EQ(dir.read("out/" + name + ".trp").value_or(""), expected);
        std::string line = single.standard_output;
        line.replace(line.find(name + "-single.trp"), name.size() + 11, "out/" + name + ".trp");
        EXPECT_EQ(dir.read_text("out/" + name + ".out").value_or(""), line);
        EXPECT_FALSE(dir.exists("out/" + name + ".txt"));

        const std::string original = dir.read(name + ".trp").value_or("");
        AnalysisSettings settings;
        settings.symbol_directory = dir.file("syms") + "\\";
        settings.module_list_every_record = true;
        const std::optional<RedactedTrap> redacted = redact_trap_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(original.data()), original.size()), settings);
        ASSERT_TRUE(redacted.has_value());
        EXPECT_EQ(std::string(redacted->bytes.begin(), redacted->bytes.end()), expected);
        EXPECT_EQ(std::to_string(redacted->zeroed_words) + " of " + std::to_string(redacted->stack_words),
                  single.standard_output.substr(0, single.standard_output.find(" stack")));
        EXPECT_EQ(redacted->complete, name == "secret");
    }
}

}  // namespace
}  // namespace qmx
