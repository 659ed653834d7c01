// Crash signatures of built trap files, analysed in-process: the frames a
// signature is made of, the skip and prefix walk, the tag, the cap, the ids,
// and which record of a file it comes from.
#include "signature/crash_signature.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysed_trap.h"
#include "analysis/thread_signature.h"
#include "signature/fnv1a.h"
#include "signature/signature_rules.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using testing::AnalysedTrap;
using testing::RecordFields;

// Builds trap files in memory, analyses them with chosen skip and prefix lists, and compares the
// signature, the proto signature and the ids with expected texts. Two tables of cases feed two
// parameterised suites, one for signatures and one for detail ids, so a new rule is usually tested
// by adding an entry. The path starts at the record's Eip and goes on through the stack frames.
// Skipped frames are passed over, prefix frames are kept and the walk continues, and the first
// frame on neither list ends the signature.
struct SignatureCase {
    SignatureCase(std::string name, std::vector<RecordFields> records, std::string signature,
                  std::string proto_signature, std::size_t record = 0)
        : name(std::move(name)),
          records(std::move(records)),
          signature(std::move(signature)),
          proto_signature(std::move(proto_signature)),
          record(record) {}

    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique among the cases.
    std::string name;
    std::vector<RecordFields> records;
    // The tag, then " | ", then the frames the two lists leave, cut to the length limit.
    std::string signature;
    // The walked path without tag or offsets: skipped frames stay in, equal neighbours are merged,
    // and the signature's length limit does not apply.
    std::string proto_signature;
    // Index in `records` of the one the file's signature must come from.
    std::size_t record = 0;
    bool with_symbols = true;
    // Lists in place of the shipped ones, when given.
    std::optional<std::string> skip_list;
    std::optional<std::string> prefix_list;
};

// googletest finds this by the argument's type, so it has to stay in the type's namespace. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

// A read of address 0 at `eip`, which is both the thread's Eip and the exception's address. `eip`
// is therefore the first frame of the path, ahead of `frames`.
RecordFields read_fault_at(std::uint32_t eip, std::vector<testing::FrameFields> frames) {
    RecordFields record = thread_at(eip);
    record.exception = access_violation(eip, 0, 0);
    record.frames = std::move(frames);
    return record;
}

RecordFields with_exception(RecordFields record, testing::ExceptionFields exception) {
    record.exception = exception;
    return record;
}

// The failing instruction in the exception handler, whose first stack word
// (the look-ahead frame) returns into sql_fetch_row.
RecordFields fault_in_exception_handler() {
    // Frame 0 carries SQL_PARSE + 0x20 as an argument. It looks like a return address, and
    // sql_parse would show up in the path if handler arguments were counted.
    RecordFields record =
        read_fault_at(RTKXHNDL + 0x10, {frame(0, RTKXHNDL + 0x50, SQL_PARSE + 0x20), frame(1, DISPATCH_REQUEST + 0x5)});
    record.header.code_address = RTKXHNDL + 0x10;
    record.code = testing::Bytes{0x8B, 0x11, 0xC3};
    record.stack_words = {SQL_FETCH_ROW + 0x12, 0};
    return record;
}

// Starts in memcpy and goes on at 0x00500000, 0x00500010 and so on. No symbol covers these
// addresses, so each stands as its own text and none merge as neighbours.
RecordFields many_frames(std::size_t count) {
    RecordFields record = read_fault_at(MEMCPY + 4, {});
    for (std::size_t i = 0; i < count; ++i)
        record.frames.push_back(frame(i, 0x00500000 + 0x10 * static_cast<std::uint32_t>(i)));
    return record;
}

// memcpy (at the record's Eip), then `count` frames that no symbol names.
std::string unresolved_frames(std::size_t count, bool with_memcpy = true) {
    std::string text = with_memcpy ? "QMXSYS!memcpy" : "";
    // "@0x" and eight digits are 11 characters, 12 with the terminating zero.
    char address[16];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(address, sizeof address, "@0x%08x", 0x00500000 + 0x10 * static_cast<unsigned>(i));
        // The separator goes in only once there is text, so the list starts cleanly with or
        // without memcpy.
        text += std::string(text.empty() ? "" : " | ") + address;
    }
    return text;
}

std::vector<SignatureCase> signature_cases() {
    std::vector<SignatureCase> cases;
    // sql_execute stands at the Eip and again in frame 0 at another offset. Offsets are not part
    // of this text, so the two merge, and being on neither list it ends the signature there.
    cases.emplace_back(
        SignatureCase{"TopFrameOnNeitherList",
                      {read_fault_at(SQL_EXECUTE + 0x25, {frame(0, SQL_EXECUTE + 0x2A), frame(1, SERVER_LOOP + 0x10)})},
                      "ACCESS_VIOLATION_READ | QMXSQL!sql_execute",
                      "QMXSQL!sql_execute | QMXSRV!server_loop"});
    // memcpy, strlen and rtk_raise_trap are on the shipped skip list: they vanish from the
    // signature but stay in the proto signature.
    cases.emplace_back(
        SignatureCase{"SkippedFramesAreDropped",
                      {read_fault_at(MEMCPY + 4, {frame(0, STRLEN + 8), frame(1, RTK_RAISE_TRAP + 2),
                                                  frame(2, SQL_PARSE + 0x20), frame(3, SERVER_LOOP)})},
                      "ACCESS_VIOLATION_READ | QMXSQL!sql_parse",
                      "QMXSYS!memcpy | QMXSYS!strlen | QMXSYS!rtk_raise_trap | QMXSQL!sql_parse | QMXSRV!server_loop"});
    // rtk_alloc and mem_pool_get are on the shipped prefix list. server_loop is on neither list,
    // so it is the last one taken and main is left out. The access kind 1 makes the tag a write.
    cases.emplace_back(
        SignatureCase{"PrefixFramesAreKeptAndTheWalkGoesOn",
                      {with_exception(read_fault_at(RTK_ALLOC + 8, {frame(0, MEM_POOL_GET + 0x10),
                                                                    frame(1, SERVER_LOOP + 0x30), frame(2, MAIN + 4)}),
                                      access_violation(RTK_ALLOC + 8, 1, 0xFEEEFEF2))},
                      "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXMEM!mem_pool_get | QMXSRV!server_loop",
                      "QMXSYS!rtk_alloc | QMXMEM!mem_pool_get | QMXSRV!server_loop | QMXSRV!main"});
    cases.emplace_back(
        SignatureCase{"LookAheadFrameCountsHandlerArgumentsDoNot",
                      {fault_in_exception_handler()},
                      "ACCESS_VIOLATION_READ | QMXSQL!sql_fetch_row",
                      "QMXSYS!rtkxhndl | QMXSQL!sql_fetch_row | QMXSYS!rtkxhndl | QMXSRV!dispatch_request"});
    {
        // Both frames drop out, so neither sql_parse nor dispatch_request may appear, and the walk
        // picks up again at the entry added below.
        RecordFields record = read_fault_at(MEMCPY + 4, {frame(0, SQL_PARSE + 0x20), frame(1, DISPATCH_REQUEST + 5)});
        record.frames[0].frame_pointer |= 1;  // misaligned: invalid, and so is the next, not above 0xFFFFFFFF
        record.frames.push_back({0, SERVER_LOOP + 0x10, 0, 0, 0});  // 0 starts the order afresh
        cases.emplace_back(SignatureCase{"InvalidEntriesAreNoFrames",
                                         {record},
                                         "ACCESS_VIOLATION_READ | QMXSRV!server_loop",
                                         "QMXSYS!memcpy | QMXSRV!server_loop"});
    }
    {
        // Without names the addresses themselves are compared: 0x10400425 and 0x1040042a lie in
        // one routine, yet they are different texts and do not merge as they do in the first case.
        SignatureCase c{
            "NoSymbolsAtAll",
            {read_fault_at(SQL_EXECUTE + 0x25, {frame(0, SQL_EXECUTE + 0x2A), frame(1, SERVER_LOOP + 0x10)})},
            "ACCESS_VIOLATION_READ | @0x10400425",
            "@0x10400425 | @0x1040042a | @0x00401210"};
        c.with_symbols = false;
        cases.push_back(c);
    }
    {
        // No exception is set, so the tag says so, and the walk runs from the thread's Eip by the
        // same rules.
        RecordFields waiting = thread_at(RTK_PROCESS_SETUP + 4);
        waiting.frames = {frame(0, RTK_ALLOC + 0x10), frame(1, SERVER_LOOP + 8)};
        cases.emplace_back(SignatureCase{"NoException",
                                         {waiting},
                                         "NO_EXCEPTION | QMXSYS!rtk_process_setup",
                                         "QMXSYS!rtk_process_setup | QMXSYS!rtk_alloc | QMXSRV!server_loop"});
    }
    {
        const std::string frame_text = "QMXSRV!" + LONG_NAME;
        const std::string whole = "ACCESS_VIOLATION_READ | " + frame_text;
        // 252 characters and three dots make 255. The expected proto signature keeps the name
        // whole.
        cases.emplace_back(SignatureCase{"LongNamesAreCutTo255WithDots",
                                         {read_fault_at(LONG_NAMED + 0x40, {frame(0, MAIN + 2)})},
                                         whole.substr(0, 252) + "...",
                                         frame_text + " | QMXSRV!main"});
    }
    // The Eip and frames 0 and 1 are all in sql_parse and become one entry. Frame 3 is in
    // sql_parse too but stays, since sql_execute stands between.
    cases.emplace_back(
        SignatureCase{"EqualNeighboursMerge",
                      {read_fault_at(SQL_PARSE + 3, {frame(0, SQL_PARSE + 0xD), frame(1, SQL_PARSE + 0xD),
                                                     frame(2, SQL_EXECUTE + 0x2A), frame(3, SQL_PARSE + 0xD)})},
                      "ACCESS_VIOLATION_READ | QMXSQL!sql_parse",
                      "QMXSQL!sql_parse | QMXSQL!sql_execute | QMXSQL!sql_parse"});
    {
        SignatureCase c{"EveryFramePrefixedIsCutAtTheCap", {many_frames(30)}, "", unresolved_frames(30)};
        // The pattern matches everything, so no frame ends the walk and only the length limit cuts
        // the text. memcpy matches it as well but is still dropped: the skip list goes before the
        // prefix list.
        c.prefix_list = "*\n";
        // memcpy is skipped, every other frame kept.
        c.signature = ("ACCESS_VIOLATION_READ | " + unresolved_frames(30, false)).substr(0, 252) + "...";
        cases.push_back(c);
    }
    // The Eip in memcpy counts as the first of the forty, so 39 of the 60 stack frames are left.
    cases.emplace_back(SignatureCase{"AtMostFortyFrames",
                                     {many_frames(60)},
                                     "ACCESS_VIOLATION_READ | @0x00500000",
                                     unresolved_frames(39)});
    {
        SignatureCase c{"EverySkippedFrameLeavesNone",
                        {read_fault_at(SQL_EXECUTE + 0x25, {frame(0, SERVER_LOOP + 0x10)})},
                        "ACCESS_VIOLATION_READ | EMPTY: no frames",
                        "QMXSQL!sql_execute | QMXSRV!server_loop"};
        // The first line is a comment in the list; the star then skips every frame, and a fixed
        // text takes the place of the path.
        c.skip_list = "# everything\n*\n";
        cases.push_back(c);
    }
    {
        // With the context gone there is no Eip to start from. The exception still gives the tag,
        // but its address is not used as a frame.
        RecordFields record = thread_at(0);
        record.context.reset();
        record.exception = access_violation(0x7C901234, 0, 0x10);
        cases.emplace_back(SignatureCase{"NoFramesAtAll", {record}, "ACCESS_VIOLATION_READ | EMPTY: no frames", ""});
    }
    {
        SignatureCase c{
            "WholeFramePatterns",
            {read_fault_at(SQL_EXECUTE + 0x25, {frame(0, SQL_FETCH_ROW + 4), frame(1, SERVER_LOOP + 0x10)})},
            "ACCESS_VIOLATION_READ | QMXSRV!server_loop",
            "QMXSQL!sql_execute | QMXSQL!sql_fetch_row | QMXSRV!server_loop"};
        // A pattern has to match the whole frame text, module included. The star covers both sql
        // routines, the line of blanks is ignored, and the last pattern matches nothing here.
        c.skip_list = "QMXSQL!sql_*\n  \nsql_fetch_row_not\n";
        c.prefix_list = "";
        cases.push_back(c);
    }
    {
        SignatureCase c{"UnresolvedFramesMatchAddressPatterns",
                        {read_fault_at(0x7C901234, {frame(0, SQL_EXECUTE + 0x2A)})},
                        "ACCESS_VIOLATION_READ | QMXSQL!sql_execute",
                        "@0x7c901234 | QMXSQL!sql_execute"};
        // Each question mark stands for one character: the five of them cover "01234" in
        // @0x7c901234. Frames without a name are matched by their address text.
        c.skip_list = "@0x7c9?????\n";
        cases.push_back(c);
    }
    {
        RecordFields record = read_fault_at(SERVER_LOOP + 0x10, {});
        // The path is in mixed case, and the module name still has to come out as QMXSRV with its
        // symbols found.
        record.header.exe_path = "C:\\qmx\\bin\\QmxSrv.exe";
        cases.emplace_back(SignatureCase{"TheExecutableNameInUpperCase",
                                         {record},
                                         "ACCESS_VIOLATION_READ | QMXSRV!server_loop",
                                         "QMXSRV!server_loop"});
    }
    // The thread is in server_loop in all of these, so only the tag differs. An access kind that
    // is not known gives the tag without a suffix, and a code without a name is written as
    // lower-case hex.
    const struct {
        const char* name;
        testing::ExceptionFields exception;
        const char* tag;
    } tags[] = {
        {"TagExecute", access_violation(SERVER_LOOP, 8, SERVER_LOOP), "ACCESS_VIOLATION_EXEC"},
        {"TagUnknownAccess", access_violation(SERVER_LOOP, 3, 0), "ACCESS_VIOLATION"},
        {"TagStackOverflow", exception_with_code(0xC00000FD, SERVER_LOOP), "STACK_OVERFLOW"},
        {"TagStatusName", exception_with_code(0xC0000409, SERVER_LOOP), "STACK_BUFFER_OVERRUN"},
        {"TagDivideByZero", exception_with_code(0xC0000094, SERVER_LOOP), "INT_DIVIDE_BY_ZERO"},
        {"TagCodeWithoutName", exception_with_code(0xE06D7363, SERVER_LOOP), "0xe06d7363"},
    };
    for (const auto& t : tags) {
        RecordFields record = thread_at(SERVER_LOOP + 2);
        record.exception = t.exception;
        cases.emplace_back(
            SignatureCase{t.name, {record}, std::string(t.tag) + " | QMXSRV!server_loop", "QMXSRV!server_loop"});
    }
    {
        // The three cases below walk down the order of choice. A record with an exception wins
        // over earlier ones without: index 2, not the waiting thread at 1 nor the second failure
        // at 3. With no exception the first record with a context is taken, and failing that the
        // first record.
        RecordFields no_context = thread_at(MAIN);
        no_context.context.reset();
        RecordFields waiting = thread_at(RTK_PROCESS_SETUP + 4);
        RecordFields failing = read_fault_at(SQL_EXECUTE + 0x25, {});
        cases.emplace_back(SignatureCase{"FirstRecordWithAnException",
                                         {no_context, waiting, failing, read_fault_at(MAIN, {})},
                                         "ACCESS_VIOLATION_READ | QMXSQL!sql_execute",
                                         "QMXSQL!sql_execute",
                                         2});
        cases.emplace_back(SignatureCase{"ElseTheFirstWithAContext",
                                         {no_context, waiting, thread_at(MAIN)},
                                         "NO_EXCEPTION | QMXSYS!rtk_process_setup",
                                         "QMXSYS!rtk_process_setup",
                                         1});
        cases.emplace_back(
            SignatureCase{"ElseTheFirstRecord", {no_context, no_context}, "NO_EXCEPTION | EMPTY: no frames", "", 0});
    }
    return cases;
}

class Signatures : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(Signatures, OfTheFailingRecord) {
    const SignatureCase& c = GetParam();
    const SignatureRules rules =
        signature_rules_from_text(c.skip_list ? *c.skip_list : std::string(built_in_skip_list()),
                                  c.prefix_list ? *c.prefix_list : std::string(built_in_prefix_list()));
    AnalysisSettings settings;
    // The settings hold only a pointer, so `rules` is declared first and outlives both them and
    // the analysis.
    settings.signature_rules = &rules;
    const AnalysedTrap trap(testing::build_trap_file(c.records),
                            c.with_symbols ? symbol_files() : std::map<std::string, testing::Bytes>{}, settings);
    // An ASSERT, because the records are indexed by c.record further down.
    ASSERT_EQ(trap.records.size(), c.records.size());
    SignatureCollector collector;
    // Fed in file order, as the choice between records of equal standing goes to the earlier one.
    for (const RecordModel& record : trap.records) collector.add(record);
    const std::optional<CrashSignature> signature = collector.result();
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->signature, c.signature);
    EXPECT_LE(signature->signature.size(), SIGNATURE_LENGTH_LIMIT);
    EXPECT_EQ(signature->proto_signature, c.proto_signature);
    EXPECT_EQ(signature->record, c.record);
    EXPECT_EQ(signature->signature_id, hash_id(signature->signature));
    EXPECT_EQ(signature->rules_id, rules.rules_id);
    EXPECT_EQ(signature->tag, signature->signature.substr(0, signature->signature.find(" | ")));
    // rfind from position 0 can match only at the start, so this checks that the signature begins
    // with the tag and the separator.
    EXPECT_EQ(signature->signature.rfind(signature->tag + " | ", 0), 0u);
    // The same as the signature that record carries.
    ASSERT_TRUE(trap.records[c.record].thread_signature);
    const CrashSignature& alone = *trap.records[c.record].thread_signature;
    EXPECT_EQ(alone.signature, signature->signature);
    EXPECT_EQ(alone.proto_signature, signature->proto_signature);
}

INSTANTIATE_TEST_SUITE_P(Cases, Signatures, ::testing::ValuesIn(signature_cases()),
                         [](const ::testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

TEST(SignatureCollector, HasNoResultWithoutRecords) {
    const SignatureCollector collector;
    EXPECT_FALSE(collector.result());
}

// The detail id hashes the path, offsets, invalid entries and equal
// neighbours included, and no cap of the signature's length.
struct DetailCase {
    std::string name;
    RecordFields record;
    std::string detail_text;
    bool with_symbols = true;
};

void PrintTo(const DetailCase& c, std::ostream* out) { *out << c.name; }

std::vector<DetailCase> detail_cases() {
    std::vector<DetailCase> cases;
    // The first two frames lie in the same routine and would merge in a proto signature; here
    // +0x25 and +0x2a keep them apart.
    cases.push_back({"OffsetsAreKept",
                     read_fault_at(SQL_EXECUTE + 0x25, {frame(0, SQL_EXECUTE + 0x2A), frame(1, SERVER_LOOP + 0x10)}),
                     "QMXSQL!sql_execute+0x25 | QMXSQL!sql_execute+0x2a | QMXSRV!server_loop+0x10"});
    cases.push_back({"WithoutSymbolsAddressesOnly", read_fault_at(SQL_EXECUTE + 0x25, {frame(0, SERVER_LOOP + 0x10)}),
                     "@0x10400425 | @0x00401210", false});
    {
        RecordFields record = read_fault_at(MEMCPY + 4, {frame(0, SQL_PARSE + 0x20), frame(1, DISPATCH_REQUEST + 5)});
        record.frames[0].frame_pointer |= 1;  // misaligned, and the next not above it: two invalid entries
        record.frames.push_back({0, SERVER_LOOP + 0x10, 0, 0, 0});
        cases.push_back(
            {"InvalidEntriesCount", record, "QMXSYS!memcpy+0x4 | invalid | invalid | QMXSRV!server_loop+0x10"});
    }
    cases.push_back({"SkippedFramesCount",
                     read_fault_at(MEMCPY + 4, {frame(0, STRLEN + 8), frame(1, SQL_PARSE + 0x20)}),
                     "QMXSYS!memcpy+0x4 | QMXSYS!strlen+0x8 | QMXSQL!sql_parse+0x20"});
    {
        RecordFields record = read_fault_at(MAIN + 4, {});
        for (std::size_t i = 0; i < 40; ++i) record.frames.push_back(frame(i, LONG_NAMED + 1));
        // 40 frames in all, the record's Eip first: past the signature's
        // 255 bytes, equal neighbours kept.
        std::string text = "QMXSRV!main+0x4";
        // 39 of the 40 frames pushed above, because the Eip takes the first of the forty places.
        for (std::size_t i = 0; i < 39; ++i) text += " | QMXSRV!" + LONG_NAME + "+0x1";
        cases.push_back({"EqualNeighboursAndNoLengthCap", record, text});
    }
    // There are no stack frames, but the Eip alone still makes a path of one entry.
    cases.push_back({"NoFramesAtAll", read_fault_at(SQL_EXECUTE + 0x25, {}), "QMXSQL!sql_execute+0x25"});
    return cases;
}

class DetailIds : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailIds, HashTheWalkedPath) {
    const DetailCase& c = GetParam();
    // The lists decide what the signature holds, not the detail text: SkippedFramesCount expects
    // memcpy and strlen although the shipped list skips them.
    const SignatureRules rules = default_signature_rules();
    AnalysisSettings settings;
    settings.signature_rules = &rules;
    const AnalysedTrap trap(testing::build_trap_file({c.record}),
                            c.with_symbols ? symbol_files() : std::map<std::string, testing::Bytes>{}, settings);
    ASSERT_EQ(trap.records.size(), 1u);
    ASSERT_TRUE(trap.records[0].thread_signature);
    // Only the hash of the path is compared, so a failure shows two ids and not the two texts; the
    // expected text is in the case.
    EXPECT_EQ(trap.records[0].thread_signature->detail_id, hash_id(c.detail_text));
}

INSTANTIATE_TEST_SUITE_P(Cases, DetailIds, ::testing::ValuesIn(detail_cases()),
                         [](const ::testing::TestParamInfo<DetailCase>& info) { return info.param.name; });

TEST(DetailIds, TellAnotherPathToTheSameTopApart) {
    const RecordFields one = read_fault_at(SQL_EXECUTE + 0x25, {frame(0, SERVER_LOOP + 0x10)});
    // Differs from `one` in the caller only, while `moved` differs in the Eip by one byte. Neither
    // changes the signature, as sql_execute ends the walk in all three.
    const RecordFields other = read_fault_at(SQL_EXECUTE + 0x25, {frame(0, DISPATCH_REQUEST + 0x5)});
    const RecordFields moved = read_fault_at(SQL_EXECUTE + 0x26, {frame(0, SERVER_LOOP + 0x10)});
    const SignatureRules rules = default_signature_rules();
    const auto signature_of = [&rules](const RecordFields& record) {
        AnalysisSettings settings;
        settings.signature_rules = &rules;
        const AnalysedTrap trap(testing::build_trap_file({record}), symbol_files(), settings);
        // Returns a copy, since the analysed trap ends with this call. at() and value() throw when
        // there is no record or no signature, which fails the test with a message.
        return trap.records.at(0).thread_signature.value();
    };
    const CrashSignature a = signature_of(one);
    const CrashSignature b = signature_of(other);
    const CrashSignature c = signature_of(moved);
    EXPECT_EQ(a.signature_id, b.signature_id);
    EXPECT_EQ(a.signature_id, c.signature_id);
    EXPECT_NE(a.detail_id, b.detail_id);
    EXPECT_NE(a.detail_id, c.detail_id);
    // Building and analysing the same record again must give the same id; otherwise the two
    // differences above would prove nothing.
    EXPECT_EQ(a.detail_id, signature_of(one).detail_id);
}

TEST(SignatureIds, AreFnv1a64OfTheText) {
    // The published FNV-1a 64 test values.
    EXPECT_EQ(hash_id(""), "cbf29ce484222325");
    EXPECT_EQ(hash_id("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(hash_id("foobar"), "85944171f73967e8");
    // Pins the id of a whole signature, tag and separator included. A change to either, or to the
    // hash, gives the same crash a new id and would part it from ids kept earlier.
    EXPECT_EQ(hash_id("ACCESS_VIOLATION_READ | QMXSQL!sql_execute"), "34598b005167ecdb");
}

}  // namespace
}  // namespace qmx
