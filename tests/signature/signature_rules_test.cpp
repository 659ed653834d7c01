// The skip and prefix lists: the patterns, the list files and their ids, the
// lists shipped beside the executable, and --sig-skip / --sig-prefix on the
// command line.
#include "signature/signature_rules.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "json_documents.h"
#include "tool_runner.h"
#include "triage_world.h"

namespace qmx {
namespace {

using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

struct PatternCase {
    std::string pattern;
    std::string name;
    bool matches;
};

TEST(NamePatterns, MatchWholeNames) {
    const PatternCase cases[] = {
        {"memcpy", "memcpy", true},
        {"memcpy", "memcpy_s", false},
        {"memcpy", "_memcpy", false},
        {"memcpy", "MEMCPY", false},
        {"mem*", "memcpy", true},
        {"mem*", "mem", true},
        {"*cpy", "strcpy", true},
        {"*cpy", "strcpy2", false},
        {"str?py", "strcpy", true},
        {"str?py", "strpy", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyyd", false},
        {"*a*a*a*a*b", std::string(2000, 'a'), false},
        {"operator*", "operator*", true},
        {"QMXSQL!sql_*", "QMXSQL!sql_execute", true},
        // Pieces between stars, each at its leftmost place.
        {"*ab*ab*", "xabyab", true},
        {"*ab*ab*", "xaab", false},
        {"*aab*", "aaab", true},
        {"ab*ba", "aba", false},
        {"ab*ba", "abba", true},
        {"*a?c*", "xxabbcaxc", true},
        {"*a?c*", "xxabbca", false},
        {"*?*", "", false},
        {"*?*", "z", true},
        {"a*?b*c", "axbc", true},
        {"a*?b*c", "abc", false},
        {"*abcabd*", "abcabcabd", true},
        {"*abcabd*", "abcabcab", false},
    };
    for (const PatternCase& c : cases) {
        EXPECT_EQ(NamePattern(c.pattern).matches(c.name), c.matches) << c.pattern << " / " << c.name.substr(0, 40);
    }
}

TEST(NamePatterns, LongNamesTakeNoRecursion) {
    // As long as a symbol file's name may be; a backtracking matcher would
    // recurse once a character.
    const std::string name(65535, 'x');
    EXPECT_TRUE(NamePattern("*x*x*").matches(name));
    EXPECT_FALSE(NamePattern("*x*y*").matches(name));
}

// Long pieces against long names that nearly hold them (the classic walk
// takes name length x pattern length steps here; bench/pattern_bench
// measures both).
TEST(NamePatterns, LongPiecesAgainstLongNames) {
    const std::string name(65535, 'a');
    EXPECT_FALSE(NamePattern("*" + std::string(30000, 'a') + "b*").matches(name));
    EXPECT_FALSE(NamePattern("*" + std::string(60, 'a') + "?b*").matches(name));
    EXPECT_TRUE(NamePattern("*" + std::string(30000, 'a') + "*").matches(name));
    EXPECT_TRUE(NamePattern("*" + std::string(30000, 'a') + "?" + "*" + std::string(30000, 'a')).matches(name));
    EXPECT_FALSE(NamePattern(std::string(30000, 'a') + "*" + std::string(40000, 'a')).matches(name));
}

// A piece with "?" between two stars is bounded in length, so that its
// search stays linear: a longer one is named with its line.
TEST(SignatureRules, AWildcardPieceTooLongIsRefusedWithItsLine) {
    ScratchDirectory dir;
    dir.write("skip.txt", std::string("memcpy\n# a comment\n*") + std::string(65, '?') + "*\n");
    std::string error;
    EXPECT_FALSE(load_signature_rules(dir.file("skip.txt"), "", error));
    EXPECT_EQ(error, "cannot use " + dir.file("skip.txt") +
                         ", line 3: a run of 65 characters between two * holds a ?, at most 64 may");
    dir.write("skip.txt", std::string("*") + std::string(64, '?') + "*\n");
    EXPECT_TRUE(load_signature_rules(dir.file("skip.txt"), "", error));
}

// Each pattern with a run between two stars searches the whole name, for
// every frame: the lists may hold a bounded number of them.
TEST(SignatureRules, TooManyPatternsThatSearchTheNameAreRefusedWithTheLine) {
    ScratchDirectory dir;
    std::string skip = "# searching patterns\nprefix_only*\n";
    for (std::size_t i = 0; i < MAX_SEARCHING_PATTERNS - 1; ++i) skip += "*piece" + std::to_string(i) + "*\n";
    dir.write("skip.txt", skip);
    dir.write("prefix.txt", std::string("rtk_alloc\n*one_more*\n*one_too_many*\n"));
    std::string error;
    EXPECT_FALSE(load_signature_rules(dir.file("skip.txt"), dir.file("prefix.txt"), error));
    EXPECT_EQ(error, "cannot use " + dir.file("prefix.txt") +
                         ", line 3: more than 128 patterns of the lists have a "
                         "run between two * (as *alloc*)");
    dir.write("prefix.txt", std::string("rtk_alloc\n*one_more*\n"));
    EXPECT_TRUE(load_signature_rules(dir.file("skip.txt"), dir.file("prefix.txt"), error)) << error;
}

// An editor's byte-order mark before the first line is no part of its
// pattern.
TEST(SignatureRules, AByteOrderMarkIsNoPartOfThePattern) {
    ScratchDirectory dir;
    dir.write("skip.txt", std::string("\xEF\xBB\xBFmemcpy\nstrlen\n"));
    std::string error;
    const std::optional<SignatureRules> rules = load_signature_rules(dir.file("skip.txt"), "", error);
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->skip.size(), 2u);
    EXPECT_EQ(rules->skip[0].text(), "memcpy");
    EXPECT_TRUE(rules->skip[0].matches("memcpy"));
    dir.write("plain.txt", std::string("memcpy\nstrlen\n"));
    EXPECT_EQ(rules->rules_id, load_signature_rules(dir.file("plain.txt"), "", error)->rules_id);
}

#if !defined(_WIN32)
// A FIFO that no one writes is an empty list, not a run that hangs.
TEST(SignatureRules, AFifoWithoutAWriterIsAnEmptyList) {
    ScratchDirectory dir;
    ASSERT_EQ(::mkfifo(dir.file("skip.fifo").c_str(), 0600), 0);
    std::string error;
    std::optional<SignatureRules> rules;
    std::atomic<bool> loaded{false};  // rules is read here only once the thread has set it
    std::thread loading([&] {
        rules = load_signature_rules(dir.file("skip.fifo"), "", error);
        loaded = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!loaded && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool waited_for_a_writer = !loaded;
    if (waited_for_a_writer) {
        // Lets the open that waits for a writer go on, so that the thread ends.
        const int writer = ::open(dir.file("skip.fifo").c_str(), O_WRONLY);
        ::close(writer);
    }
    loading.join();
    EXPECT_FALSE(waited_for_a_writer);
    ASSERT_TRUE(rules) << error;
    EXPECT_TRUE(rules->skip.empty());
}
#endif

TEST(SignatureRules, ListsTakePatternsAndIgnoreCommentsAndBlanks) {
    const SignatureRules rules = signature_rules_from_text("# comment\n\n  memcpy  \r\n\t# indented comment\nstr*\n",
                                                           "rtk_alloc\r\nlast_without_line_end");
    std::vector<std::string> skip, prefix;
    for (const NamePattern& p : rules.skip) skip.push_back(p.text());
    for (const NamePattern& p : rules.prefix) prefix.push_back(p.text());
    EXPECT_EQ(skip, (std::vector<std::string>{"memcpy", "str*"}));
    EXPECT_EQ(prefix, (std::vector<std::string>{"rtk_alloc", "last_without_line_end"}));
}

TEST(SignatureRules, TheIdChangesWithThePatternsOnly) {
    const std::string id = signature_rules_from_text("memcpy\nstrlen\n", "rtk_alloc\n").rules_id;
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(signature_rules_from_text("# the copies\nmemcpy\n\nstrlen", "  rtk_alloc\n# more\n").rules_id, id);
    EXPECT_NE(signature_rules_from_text("memcpy\n", "rtk_alloc\n").rules_id, id);
    EXPECT_NE(signature_rules_from_text("strlen\nmemcpy\n", "rtk_alloc\n").rules_id, id);
    // A pattern moved from one list to the other is another rule.
    EXPECT_NE(signature_rules_from_text("memcpy\nstrlen\nrtk_alloc\n", "").rules_id, id);
}

std::string source_file(const char* name) {
    return testing::read_whole(std::string(QMXTRAP_SOURCE_DIR) + "/data/" + name);
}

TEST(SignatureRules, TheBuiltInListsAreTheShippedFiles) {
    EXPECT_EQ(std::string(built_in_skip_list()), source_file("sig_skip.txt"));
    EXPECT_EQ(std::string(built_in_prefix_list()), source_file("sig_prefix.txt"));
    std::vector<std::string> skip;
    for (const NamePattern& p : default_signature_rules().skip) skip.push_back(p.text());
    EXPECT_EQ(skip, (std::vector<std::string>{"rtkxhndl", "rtk_raise_trap", "memcpy", "memmove", "memset", "strlen",
                                              "strcpy", "strcmp", "_chkstk"}));
    std::vector<std::string> prefix;
    for (const NamePattern& p : default_signature_rules().prefix) prefix.push_back(p.text());
    EXPECT_EQ(prefix, (std::vector<std::string>{"rtk_alloc", "mem_pool_get", "mem_pool_put"}));
}

// What reading a directory as a file fails with: the C runtime of Windows
// refuses to open it.
#if defined(_WIN32)
constexpr int DIRECTORY_ERROR = EACCES;
#else
constexpr int DIRECTORY_ERROR = EISDIR;
#endif

TEST(SignatureRules, FilesThatCannotBeReadAreRefusedWithTheirReason) {
    ScratchDirectory dir;
    dir.write("skip.txt", std::string("strlen\n"));
    dir.write("huge.txt", std::string(MAX_LIST_FILE_SIZE + 1, '#'));
    std::filesystem::create_directories(dir.file("directory"));
    const struct {
        std::string skip;
        std::string prefix;
        std::string error;
    } cases[] = {
        {dir.file("missing.txt"), "", "cannot read " + dir.file("missing.txt") + ": " + std::strerror(ENOENT)},
        {dir.file("skip.txt"), dir.file("missing.txt"),
         "cannot read " + dir.file("missing.txt") + ": " + std::strerror(ENOENT)},
        {dir.file("directory"), "", "cannot read " + dir.file("directory") + ": " + std::strerror(DIRECTORY_ERROR)},
        {dir.file("huge.txt"), "", "cannot read " + dir.file("huge.txt") + ": larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(load_signature_rules(c.skip, c.prefix, error));
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    const std::optional<SignatureRules> rules = load_signature_rules(dir.file("skip.txt"), "", error);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->skip.size(), 1u);
    EXPECT_EQ(rules->skip_source, dir.file("skip.txt"));
    // An empty path takes the shipped list.
    EXPECT_EQ(rules->prefix.size(), default_signature_rules().prefix.size());
    EXPECT_EQ(rules->rules_id, signature_rules_from_text("strlen\n", std::string(built_in_prefix_list())).rules_id);
}

// Runs the tool in `dir` on a write fault in rtk_alloc called from the server
// loop, whose signature the prefix list makes, with the JSON report.
class SignatureOptions : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace testing::world;
        write_symbol_directory(dir);
        testing::RecordFields record = thread_at(RTK_ALLOC + 8);
        record.exception = access_violation(RTK_ALLOC + 8, 1, 0xFEEEFEF2);
        record.frames = {frame(0, SERVER_LOOP + 0x30)};
        dir.write("in.trp", testing::build_trap_file({record}));
    }
    ToolRun run(std::vector<std::string> options, const std::vector<std::string>& wrapper = {}) {
        ToolOptions tool;
        tool.working_directory = dir.path();
        tool.environment["TZ"] = "UTC";
        tool.wrapper = wrapper;
        options.insert(options.end(), {"--json", "out.json", "-p", "syms", "in.trp", "report.txt"});
        return testing::run_tool(options, tool);
    }
    std::string signature() {
        const nlohmann::json document = testing::parse_and_keep_json(dir.read("out.json").value_or(""));
        return document["signature"]["signature"].get<std::string>();
    }
    ScratchDirectory dir;
};

TEST_F(SignatureOptions, ReplaceTheShippedLists) {
    EXPECT_EQ(run({}).status, 4);
    EXPECT_EQ(signature(), "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop");
    const std::string report = dir.read("report.txt").value_or("");
    dir.write("no-prefix.txt", std::string("# nothing looked past\n"));
    dir.write("skip-alloc.txt", std::string("rtk_alloc\n"));
    EXPECT_EQ(run({"--sig-prefix", "no-prefix.txt"}).status, 4);
    EXPECT_EQ(signature(), "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc");
    EXPECT_EQ(run({"--sig-skip=skip-alloc.txt", "--sig-prefix=no-prefix.txt"}).status, 4);
    EXPECT_EQ(signature(), "ACCESS_VIOLATION_WRITE | QMXSRV!server_loop");
    // The text report is the same whatever the lists.
    EXPECT_EQ(dir.read("report.txt").value_or(""), report);
}

TEST_F(SignatureOptions, AListThatCannotBeReadIsAUsageError) {
    for (const auto& [style, status] : {std::pair<std::string, int>{"legacy", 4}, {"conventional", 64}}) {
        const ToolRun result = run({"--exit-status=" + style, "--sig-skip", "missing.txt"});
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.standard_output, "qmxtrap [/p path] [/v] infile [outfile]\n");
        EXPECT_EQ(result.standard_error,
                  std::string("qmxtrap: cannot read missing.txt: ") + std::strerror(ENOENT) + "\n");
        EXPECT_FALSE(dir.exists("out.json"));
        EXPECT_FALSE(dir.exists("report.txt"));
    }
}

TEST_F(SignatureOptions, TheShippedListsAreFoundBesideTheExecutable) {
#if defined(_WIN32)
    GTEST_SKIP() << "starts a copy of the tool through sh";
#else
    // An install tree of its own: bin/qmxtrap and share/qmxtrap/ beside it.
    std::filesystem::create_directories(dir.file("tree/bin"));
    std::filesystem::create_directories(dir.file("tree/share/qmxtrap"));
    std::filesystem::copy_file(QMXTRAP_EXECUTABLE, dir.file("tree/bin/qmxtrap"));
    dir.write("tree/share/qmxtrap/sig_skip.txt", std::string("rtk_alloc\n"));
    dir.write("tree/share/qmxtrap/sig_prefix.txt", std::string(""));
    // sh -c 'exec COPY "$@"' QMXTRAP_EXECUTABLE options...: the copy runs with the options.
    const std::vector<std::string> copy = {"sh", "-c", "exec \"" + dir.file("tree/bin/qmxtrap") + "\" \"$@\""};
    EXPECT_EQ(run({}, copy).status, 4);
    EXPECT_EQ(signature(), "ACCESS_VIOLATION_WRITE | QMXSRV!server_loop");
    // Without them the copy uses the lists built into it.
    std::filesystem::remove_all(dir.file("tree/share"));
    EXPECT_EQ(run({}, copy).status, 4);
    EXPECT_EQ(signature(), "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop");
    // The built tool finds the copies the build put beside it.
    const std::filesystem::path beside =
        std::filesystem::path(QMXTRAP_EXECUTABLE).parent_path() / ".." / "share" / "qmxtrap" / "sig_skip.txt";
    EXPECT_EQ(testing::read_whole(beside.string()), source_file("sig_skip.txt"));
#endif
}

}  // namespace
}  // namespace qmx
