// The grouping of signatures by stack similarity: traps built with the
// builder and analysed as the store's analysis reads them, their stacks
// taken by the collector, grouped by each metric at its default threshold.
// A table of perturbations of one fault (each joins its group) and of
// look-alikes (each stays apart), the explanation of a join, and the groups
// of one set added in several orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/trap_analysis.h"
#include "built_trap_file.h"
#include "grouping/signature_grouping.h"
#include "grouping/stack_facts.h"
#include "signature/signature_rules.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing {
namespace {

// Builds variants of one crash in memory, runs each through the trap analysis and checks how the
// resulting stacks are grouped. A Case gives the failing address and return addresses; record_of
// turns it into a trap record, symbol_files supplies matching symbols, and stack_of writes both
// out and returns the collected stack. groups_of then puts such stacks into one set and maps each
// signature id to its group id. Addresses, module time stamps and symbol files must describe the
// same build, so a change to one of them has to be carried through the others.
const std::uint64_t BUILD_TIME = file_time_of(2026, 11, 30, 18, 42, 10);
// Stamps both the QMXSQL module in the record and its symbol file for the later build; the tests
// need it to differ from BUILD_TIME.
const std::uint64_t NEXT_BUILD_TIME = file_time_of(2027, 2, 1, 9, 0, 0);

// Load bases of the four images. Symbol files hold offsets from these, while Case holds absolute
// addresses, so a base is added wherever an address is made.
constexpr std::uint32_t SYS = 0x10000000, MEM = 0x10100000, SQL = 0x10400000, EXE = 0x400000;
constexpr std::uint32_t RTK_THREAD_START = SYS + 0x1100, MEM_POOL_PUT = MEM + 0x0a00;
constexpr std::uint32_t MAIN = EXE + 0x1000, SERVER_LOOP = EXE + 0x1200, DISPATCH = EXE + 0x1800;
// QMXSQL's routines, by offset from its base; the next build has them
// 0x200 further up (its anchor stays at 0x5000).
constexpr std::uint32_t EXECUTE = 0x5400, FETCH_ROW = 0x5800, PARSE = 0x6000, BIND = 0x6400, CLOSE = 0x6800,
                        PLAN = 0x6c00, EVAL = 0x7000, WALK = 0x7400, VISIT = 0x7800;

// Selects what is known of QMXSQL. without_sql leaves its symbol file out but keeps the addresses
// and time stamp of the first build; next_build changes symbols, addresses and time stamp
// together.
enum class Symbols { all, without_sql, next_build };

// Adds `moved` to each routine but not to the anchor: with 0x200, sql_execute goes from 0x5400 to
// 0x5600 while sql_dispatch_table stays at 0x5000. Distances from the anchor therefore differ
// between the builds, and frames of both can be matched by name but not by distance.
Bytes sql_symbols(std::uint64_t time, std::uint32_t moved) {
    return build_symbol_file(time, {{0x5000, "sql_dispatch_table", "sqldisp.c"},
                                    {EXECUTE + moved, "sql_execute", "sqlexec.c"},
                                    {FETCH_ROW + moved, "sql_fetch_row", "sqlexec.c"},
                                    {PARSE + moved, "sql_parse", "sqlparse.c"},
                                    {BIND + moved, "sql_bind", "sqlbind.c"},
                                    {CLOSE + moved, "sql_close", "sqlexec.c"},
                                    {PLAN + moved, "sql_plan", "sqlplan.c"},
                                    {EVAL + moved, "sql_eval", "sqlplan.c"},
                                    {WALK + moved, "sql_walk", "sqlplan.c"},
                                    {VISIT + moved, "sql_visit", "sqlplan.c"}});
}

// Each time stamp here must equal the one record_of gives the same module. The EXE's symbols are
// always supplied, though record_of lists no module for it.
std::map<std::string, Bytes> symbol_files(Symbols symbols) {
    std::map<std::string, Bytes> files = {
        {"QMXSRV.dbg", build_symbol_file(BUILD_TIME, {{0x1000, "main", "qmxsrv.c"},
                                                      {0x1200, "server_loop", "qmxsrv.c"},
                                                      {0x1800, "dispatch_request", "dispatch.c"}})},
        {"QMXSYS.dbg", build_symbol_file(BUILD_TIME, {{0x1000, "qmx_module_anchor", "rtkinit.c"},
                                                      {0x1100, "rtk_thread_start", "rtkinit.c"}})},
        {"QMXMEM.dbg", build_symbol_file(BUILD_TIME, {{0x0800, "qmx_module_anchor", "memglob.c"},
                                                      {0x0a00, "mem_pool_put", "mempool.c"}})},
    };
    // For without_sql neither condition holds, so the map has no QMXSQL entry and no such file
    // gets written.
    if (symbols == Symbols::all) files["QMXSQL.dbg"] = sql_symbols(BUILD_TIME, 0);
    if (symbols == Symbols::next_build) files["QMXSQL.dbg"] = sql_symbols(NEXT_BUILD_TIME, 0x200);
    return files;
}

// One trap to build, filled in by position in the tables below, so the order of the fields
// matters. An empty `returns` gives a record without frames.
struct Case {
    std::string name;
    std::uint32_t eip = 0;
    std::vector<std::uint32_t> returns;  // return addresses, the caller of the failing routine first
    // Must be the same value that was passed to sql() for the addresses; otherwise they point into
    // routines of the other build.
    Symbols symbols = Symbols::all;
    std::uint32_t code = 0xC0000005;
};

// A read of address 0 at `eip`, or another exception.
RecordFields record_of(const Case& one) {
    RecordFields record;
    // without_sql falls to BUILD_TIME as well: the module is the same build, just without a symbol
    // file.
    const std::uint64_t sql_time = one.symbols == Symbols::next_build ? NEXT_BUILD_TIME : BUILD_TIME;
    // The third value is the module's anchor address, its base plus the anchor's offset in the
    // symbol file: QMXSQL has 0x10400000 + 0x5000 = 0x10405000. If an anchor moves in
    // symbol_files, it has to move here too.
    record.modules = {{0, 0, SYS + 0x1000, BUILD_TIME, "C:\\QMX\\BIN\\QMXSYS.DLL"},
                      {0, 2, MEM + 0x0800, BUILD_TIME, "C:\\QMX\\BIN\\QMXMEM.DLL"},
                      {0, 8, SQL + 0x5000, sql_time, "C:\\QMX\\BIN\\QMXSQL.DLL"}};
    record.exception = ExceptionFields{};
    record.exception->code = one.code;
    record.exception->address = one.eip;
    // The two information words describe an access violation, so other exceptions are given none
    // and a parameter count of 0.
    if (one.code != 0xC0000005) {
        record.exception->parameter_count = 0;
        record.exception->information = {};
    } else {
        // For an access violation the first word 0 means a read and the second is the address
        // touched, here null.
        record.exception->information = {0, 0};
    }
    record.context = ContextFields{};
    record.context->eip = one.eip;
    record.context->esp = 0x0012FF04;
    for (std::size_t i = 0; i < one.returns.size(); ++i) {
        // Frames lie 0x20 bytes apart going up the stack, the first at 0x0012FF30 and the second
        // at 0x0012FF50, all above the esp of 0x0012FF04. Callers thus have higher addresses than
        // the routines they called.
        record.frames.push_back({0x0012FF30 + 0x20 * static_cast<std::uint32_t>(i), one.returns[i], 0, 0, 0});
    }
    record.stack_words = {0x0012FF30};
    return record;
}

// Takes a Case through the whole path: symbol files on disk, a trap file with one record, the
// analysis, and the collector as its view. The scratch directory is a local, so it lives until the
// analysis is done with it.
TrapStack stack_of(const Case& one) {
    ScratchDirectory directory;
    for (const auto& [name, bytes] : symbol_files(one.symbols)) directory.write(name, bytes);
    BuiltTrapFile file(build_trap_file({record_of(one)}));
    // The settings keep a pointer to the rules, so these must outlive the analysis; being static,
    // they are also made just once for all calls.
    static const SignatureRules rules = default_signature_rules();
    AnalysisSettings settings;
    settings.symbol_directory = directory.path() + "\\";
    settings.signature_rules = &rules;
    TrapAnalysis analysis(file.reader(), settings);
    StackCollector collector;
    RecordView* views[] = {&collector};
    // The body is empty because the call itself does the work: it hands the next record to the
    // views and returns false when none is left. The collector's result is taken after that.
    while (analysis.present_next_record(views)) {
    }
    const std::optional<TrapStack> stack = collector.result();
    // A fatal ASSERT cannot be used in a function that returns a value. The failure is recorded
    // with the case's name, and an empty stack is returned so that the missing result is not
    // dereferenced.
    EXPECT_TRUE(stack) << one.name;
    return stack.value_or(TrapStack{});
}

// Gives an absolute address `past` bytes into a QMXSQL routine. sql(CLOSE, 0x20) is 0x10400000 +
// 0x6800 + 0x20 = 0x10406820, and 0x10406A20 in the next build.
std::uint32_t sql(std::uint32_t offset, std::uint32_t past, Symbols symbols = Symbols::all) {
    return SQL + offset + past + (symbols == Symbols::next_build ? 0x200 : 0);
}

// The fault: a put of a freed block to its pool, from sql_close, called by
// sql_execute under a recursive walk of the plan.
Case fault(std::string name, Symbols symbols = Symbols::all) {
    // The perturbations edit the return addresses by index: 0 is sql_close, 1 sql_execute, 2 to 5
    // two rounds of sql_walk and sql_visit, and 6 to 9 the way out to rtk_thread_start. Inserting
    // or removing an entry here shifts what they change.
    return {std::move(name),
            MEM_POOL_PUT + 0x10,
            {sql(CLOSE, 0x20, symbols), sql(EXECUTE, 0x30, symbols), sql(WALK, 0x10, symbols),
             sql(VISIT, 0x10, symbols), sql(WALK, 0x10, symbols), sql(VISIT, 0x10, symbols), DISPATCH + 5,
             SERVER_LOOP + 0x10, MAIN + 0x20, RTK_THREAD_START + 8},
            symbols};
}

// The fault's traps as real dumps vary: each must join the fault's group.
std::vector<Case> perturbations() {
    std::vector<Case> cases;
    // The addresses are unchanged; the QMXSQL frames just lose their names.
    cases.push_back(fault("without the symbols of QMXSQL", Symbols::without_sql));
    Case inlined = fault("sql_close inlined");
    // An inlined routine has no frame of its own, so its return address goes and sql_execute
    // becomes the direct caller of mem_pool_put.
    inlined.returns.erase(inlined.returns.begin());
    cases.push_back(inlined);
    Case deeper = fault("recursion two deeper");
    // Inserts two more rounds of walk and visit before index 2, which makes fourteen return
    // addresses from ten.
    deeper.returns.insert(deeper.returns.begin() + 2,
                          {sql(WALK, 0x10), sql(VISIT, 0x10), sql(WALK, 0x10), sql(VISIT, 0x10)});
    cases.push_back(deeper);
    Case shallower = fault("recursion one less");
    // Removes indexes 2 and 3, one full round, so that the remaining walk and visit still
    // alternate.
    shallower.returns.erase(shallower.returns.begin() + 2, shallower.returns.begin() + 4);
    cases.push_back(shallower);
    Case caller = fault("another caller below mem_pool_put");
    // Puts sql_bind in the place of sql_close and leaves the other nine return addresses alone.
    caller.returns[0] = sql(BIND, 0x14);
    cases.push_back(caller);
    Case cut = fault("cut after sql_walk");
    // Keeps sql_close, sql_execute and the first sql_walk, as if the stack walk had stopped there;
    // the frames outside QMXSQL are all lost.
    cut.returns.resize(3);
    cases.push_back(cut);
    Case moved = fault("the next build, sql_close inlined", Symbols::next_build);
    moved.returns.erase(moved.returns.begin());
    cases.push_back(moved);
    Case moved_caller = fault("the next build, another caller", Symbols::next_build);
    // The build must be named here because sql() defaults to the first one. Without it the address
    // would have the offset 0x6414, below the moved sql_bind at 0x6600 and past the start of
    // sql_parse at 0x6200.
    moved_caller.returns[0] = sql(BIND, 0x14, Symbols::next_build);
    cases.push_back(moved_caller);
    return cases;
}

// Other faults that look like it: each must stay apart from it.
std::vector<Case> look_alikes() {
    std::vector<Case> cases;
    // Keeps all ten return addresses of the fault and changes just the instruction and the
    // exception, so the callers alone cannot tell the two apart.
    Case other_exception = fault("mem_pool_put, another instruction and exception");
    other_exception.eip = MEM_POOL_PUT + 0x34;
    other_exception.code = 0xC0000094;  // integer divide by zero
    cases.push_back(other_exception);
    // Shares the failing instruction and the four outermost callers with the fault, but gets there
    // through sql_parse and sql_plan.
    cases.push_back(
        {"mem_pool_put reached for another fault",
         MEM_POOL_PUT + 0x10,
         {sql(PARSE, 0x40), sql(PLAN, 0x18), DISPATCH + 5, SERVER_LOOP + 0x10, MAIN + 0x20, RTK_THREAD_START + 8}});
    // Has the same six callers as the case before, with sql_plan and sql_parse the other way
    // round, and fails in QMXSQL itself.
    cases.push_back(
        {"a fault in sql_eval, sql_close's neighbour",
         sql(EVAL, 0x08),
         {sql(PLAN, 0x18), sql(PARSE, 0x40), DISPATCH + 5, SERVER_LOOP + 0x10, MAIN + 0x20, RTK_THREAD_START + 8}});
    Case neighbour_top = fault("a fault in sql_plan under the same walk");
    neighbour_top.eip = sql(PLAN, 0x10);
    // Drops sql_close and sql_execute, then puts sql_fetch_row in front. The eight outer frames,
    // from the first sql_walk on, remain the fault's, so this case has a long common tail and
    // differs at the top.
    neighbour_top.returns.erase(neighbour_top.returns.begin(), neighbour_top.returns.begin() + 2);
    neighbour_top.returns.insert(neighbour_top.returns.begin(), sql(FETCH_ROW, 0x0c));
    cases.push_back(neighbour_top);
    return cases;
}

const std::vector<Metric> METRICS = {Metric::pdm, Metric::tracesim};

// The group of each signature, grouping `stacks` by the metric.
std::map<std::string, std::string> groups_of(const std::vector<TrapStack>& stacks, Metric metric,
                                             Grouping* whole = nullptr) {
    // The weak frames come from the same default rules that stack_of analyses with, so signatures
    // and grouping agree on which frames count for little.
    SignatureStacks set(weak_frames_of(default_signature_rules()));
    // Traps with the same signature share one entry in the result: the fault and its eight
    // perturbations are nine stacks but six signatures.
    for (const TrapStack& stack : stacks) set.add(stack);
    GroupingSettings settings;
    settings.metric = metric;
    settings.threshold = default_threshold(metric);
    // The weights are computed from the set itself, so scores depend on which stacks are in it,
    // and adding a case to the tables may shift the others.
    const Grouping grouping = set.group(settings, set.frame_weights());
    std::map<std::string, std::string> group_of;
    for (const SignatureGroup& group : grouping.groups) {
        for (const std::string& id : group.signature_ids) group_of[id] = group.group_id;
    }
    // Hands out the full result, joins included, for tests that need more than the map; null means
    // the caller does not want it.
    if (whole) *whole = grouping;
    return group_of;
}

// The fault's traps and the look-alikes in one set, as a store holds them:
// each perturbation is in the fault's group (some through another of its
// traps: another caller under mem_pool_put joins the fault by the trap
// where sql_close was inlined), each look-alike in a group of its own.
std::vector<TrapStack> fault_and_look_alikes() {
    // The tests rely on this order: index 0 is the fault, 1 to 8 the perturbations and 9 to 12 the
    // look-alikes, each in the order of its table.
    std::vector<TrapStack> stacks = {stack_of(fault("the fault"))};
    for (const Case& one : perturbations()) stacks.push_back(stack_of(one));
    for (const Case& one : look_alikes()) stacks.push_back(stack_of(one));
    return stacks;
}

// The table holds for the metric chosen, pdm; tracesim at its threshold
// loses some of these in a set this small (docs/grouping.md has its figures).
TEST(SignatureGrouping, EachPerturbationJoinsItsFaultsGroup) {
    const std::vector<TrapStack> stacks = fault_and_look_alikes();
    for (const Metric metric : {Metric::pdm}) {
        const auto group_of = groups_of(stacks, metric);
        const std::vector<Case> cases = perturbations();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Stack 1 + i belongs to cases[i], since the fault itself comes first. Comparing the
            // group ids leaves open which member gives the group its id.
            EXPECT_EQ(group_of.at(stacks[1 + i].signature_id), group_of.at(stacks[0].signature_id))
                << metric_name(metric) << ": " << cases[i].name << ": " << stacks[1 + i].signature;
        }
    }
}

TEST(SignatureGrouping, PerturbationsThatChangeTheSignature) {
    // The exact signatures keep these apart; the groups must not.
    const TrapStack base = stack_of(fault("the fault"));
    std::vector<std::string> changed;
    for (const Case& one : perturbations()) {
        if (stack_of(one).signature != base.signature) changed.push_back(one.name);
    }
    // The names come in the order of perturbations(). The deeper, shallower and cut stacks are
    // absent because the signature names the failing routine and its caller, and those changes
    // start further out.
    EXPECT_EQ(changed, (std::vector<std::string>{
                           "without the symbols of QMXSQL", "sql_close inlined", "another caller below mem_pool_put",
                           "the next build, sql_close inlined", "the next build, another caller"}));
}

TEST(SignatureGrouping, EachLookAlikeStaysApart) {
    const std::vector<TrapStack> stacks = fault_and_look_alikes();
    // Skips the fault and its perturbations, so the first look-alike is at index 9.
    const std::size_t first = 1 + perturbations().size();
    for (const Metric metric : METRICS) {
        const auto group_of = groups_of(stacks, metric);
        const std::vector<Case> cases = look_alikes();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const TrapStack& look_alike = stacks[first + i];
            // A group bears the lowest id among its members, so a signature alone in its group has
            // its own id as the group id.
            EXPECT_EQ(group_of.at(look_alike.signature_id), look_alike.signature_id)
                << metric_name(metric) << ": " << cases[i].name << ": " << look_alike.signature;
        }
    }
}

TEST(SignatureGrouping, AnUnnamedFrameMatchesItsNamedTwinAtTheSamePlace) {
    const TrapStack named = stack_of(fault("the fault"));
    const TrapStack unnamed = stack_of(fault("without QMXSQL's symbols", Symbols::without_sql));
    // A frame without a symbol appears as its address; 0x10406820 is sql_close + 0x20.
    EXPECT_EQ(unnamed.signature, "ACCESS_VIOLATION_READ | QMXMEM!mem_pool_put | @0x10406820");
    ASSERT_GE(unnamed.frames.size(), 2u);
    EXPECT_FALSE(unnamed.frames[1].named);
    // The place is counted from the module's anchor, not from its base: 0x6820 - 0x5000 = 0x1820.
    // Both traps have it with the same time stamp, and that is what lets a nameless frame match a
    // named one.
    EXPECT_EQ(unnamed.frames[1].places, (std::vector<ModulePlace>{{"QMXSQL", 0x1820, BUILD_TIME}}));
    EXPECT_EQ(named.frames[1].places, (std::vector<ModulePlace>{{"QMXSQL", 0x1820, BUILD_TIME}}));
    Grouping grouping;
    groups_of({named, unnamed}, Metric::pdm, &grouping);
    ASSERT_EQ(grouping.joins.size(), 1u);
    // The named trap's signature has the lower id.
    ASSERT_LT(named.signature_id, unnamed.signature_id);
    // The pairs are numbered from sql_close, which is frames[1]: the failing mem_pool_put is not
    // among them. The six QMXSQL pairs match by place and the last four by name, so all ten agree
    // and the score is 1.0000, above the threshold of 0.7000.
    EXPECT_EQ(join_text(grouping.joins[0]), named.signature_id + " + " + unnamed.signature_id +
                                                ": pdm 1.0000 >= 0.7000\n"
                                                "  0 0 QMXSQL!sql_close = @0x10406820\n"
                                                "  1 1 QMXSQL!sql_execute = @0x10405430\n"
                                                "  2 2 QMXSQL!sql_walk = @0x10407410\n"
                                                "  3 3 QMXSQL!sql_visit = @0x10407810\n"
                                                "  4 4 QMXSQL!sql_walk = @0x10407410\n"
                                                "  5 5 QMXSQL!sql_visit = @0x10407810\n"
                                                "  6 6 QMXSRV!dispatch_request = QMXSRV!dispatch_request\n"
                                                "  7 7 QMXSRV!server_loop = QMXSRV!server_loop\n"
                                                "  8 8 QMXSRV!main = QMXSRV!main\n"
                                                "  9 9 QMXSYS!rtk_thread_start = QMXSYS!rtk_thread_start\n");
}

TEST(SignatureGrouping, AnUnnamedFrameOfAnotherBuildStaysUnmatched) {
    // The same offset in a build of another time stamp is another place.
    Case next = fault("the next build without symbols", Symbols::without_sql);
    const TrapStack named = stack_of(fault("the fault", Symbols::next_build));
    const TrapStack unnamed = stack_of(next);
    Grouping grouping;
    const auto group_of = groups_of({named, unnamed}, Metric::pdm, &grouping);
    // The four outer frames, dispatch_request to rtk_thread_start, still have the same names in
    // both traps; the test requires that these alone do not reach the threshold.
    EXPECT_NE(group_of.at(named.signature_id), group_of.at(unnamed.signature_id));
    EXPECT_TRUE(grouping.joins.empty());
}

TEST(SignatureGrouping, TheGroupsAreTheSameInAnyOrder) {
    std::vector<TrapStack> stacks = {stack_of(fault("the fault"))};
    for (const Case& one : perturbations()) stacks.push_back(stack_of(one));
    for (const Case& one : look_alikes()) stacks.push_back(stack_of(one));
    for (const Metric metric : METRICS) {
        Grouping first;
        groups_of(stacks, metric, &first);
        // A fixed seed repeats the same orders on each run with a given standard library, so a
        // failure can be reproduced. The generator is carried on through the rounds, which gives
        // each its own shuffle.
        std::mt19937 shuffle(7);
        for (int round = 0; round < 3; ++round) {
            std::vector<TrapStack> shuffled = stacks;
            std::shuffle(shuffled.begin(), shuffled.end(), shuffle);
            Grouping again;
            groups_of(shuffled, metric, &again);
            // Must stop the test on a difference, because the loop below indexes both lists by the
            // same g; the joins are guarded in the same way.
            ASSERT_EQ(again.groups.size(), first.groups.size());
            for (std::size_t g = 0; g < first.groups.size(); ++g) {
                // Groups are compared by position, so their order in the result must also not
                // depend on the order in which stacks were added.
                EXPECT_EQ(again.groups[g].group_id, first.groups[g].group_id);
                EXPECT_EQ(again.groups[g].signature_ids, first.groups[g].signature_ids);
            }
            ASSERT_EQ(again.joins.size(), first.joins.size());
            for (std::size_t j = 0; j < first.joins.size(); ++j) {
                EXPECT_EQ(join_text(again.joins[j]), join_text(first.joins[j]));
            }
        }
        // By pdm the fault's six signatures are one group, the look-alikes
        // four more.
        if (metric == Metric::pdm) {
            // Thirteen stacks give ten signatures, six of the fault and four of the look-alikes,
            // hence 1 + 4 groups. Tracesim is left out because its threshold separates some of the
            // six.
            EXPECT_EQ(first.groups.size(), 5u);
        }
    }
}

TEST(SignatureGrouping, TheScoresAreTheSameOnAnyNumberOfThreads) {
    SignatureStacks set(weak_frames_of(default_signature_rules()));
    for (const TrapStack& stack : fault_and_look_alikes()) set.add(stack);
    for (const Metric metric : METRICS) {
        GroupingSettings settings;
        settings.metric = metric;
        const std::vector<ScoredPair> one = set.scored_pairs(settings, set.frame_weights(), 0.0, 1);
        const std::vector<ScoredPair> four = set.scored_pairs(settings, set.frame_weights(), 0.0, 4);
        ASSERT_EQ(four.size(), one.size());
        // Without this, two empty lists would pass and the loop would compare nothing.
        ASSERT_FALSE(one.empty());
        for (std::size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(four[i].left, one[i].left);
            EXPECT_EQ(four[i].right, one[i].right);
            // Compared exactly rather than within a tolerance: dividing the work among threads
            // must not change how a score is summed.
            EXPECT_EQ(four[i].score, one[i].score);
        }
    }
}

TEST(SignatureGrouping, AddingStacksOnlyJoinsGroups) {
    // The frame weights are those of the first set, kept for the adds.
    const std::vector<TrapStack> stacks = fault_and_look_alikes();
    for (const Metric metric : METRICS) {
        SignatureStacks set(weak_frames_of(default_signature_rules()));
        // Adds the stacks at even indexes, seven of the thirteen; the six at odd indexes follow
        // after the first grouping.
        for (std::size_t i = 0; i < stacks.size(); i += 2) set.add(stacks[i]);
        // Taken before the second half is added and used for both groupings. Fresh weights could
        // lower the score of an old pair and split a group that had already formed.
        const std::vector<double> weights = set.frame_weights();
        GroupingSettings settings;
        settings.metric = metric;
        settings.threshold = default_threshold(metric);
        const Grouping before = set.group(settings, weights);
        for (std::size_t i = 1; i < stacks.size(); i += 2) set.add(stacks[i]);
        const Grouping after = set.group(settings, weights);
        std::map<std::string, std::string> group_after;
        for (const SignatureGroup& group : after.groups) {
            for (const std::string& id : group.signature_ids) group_after[id] = group.group_id;
        }
        // Six added stacks could bring at most six new groups; the strict comparison requires that
        // they bring fewer, so at least one falls in with the others or links two groups.
        EXPECT_LT(after.groups.size(), before.groups.size() + stacks.size() / 2);
        for (const SignatureGroup& group : before.groups) {
            for (const std::string& id : group.signature_ids) {
                // An added signature with a lower id may rename a group, so the old id is not
                // compared with the new one. It is looked up as a member instead, which works
                // because a group id is the id of one of its signatures.
                EXPECT_EQ(group_after.at(id), group_after.at(group.group_id)) << metric_name(metric) << " " << id;
            }
        }
    }
}

TEST(SignatureGrouping, TheGroupIdIsTheLowestMembersId) {
    std::vector<TrapStack> stacks = {stack_of(fault("the fault"))};
    for (const Case& one : perturbations()) stacks.push_back(stack_of(one));
    Grouping grouping;
    groups_of(stacks, Metric::pdm, &grouping);
    ASSERT_EQ(grouping.groups.size(), 1u);
    std::vector<std::string> ids;
    for (const TrapStack& stack : stacks) ids.push_back(stack.signature_id);
    std::sort(ids.begin(), ids.end());
    // std::unique removes adjacent repeats only, hence the sort before it. Nine traps leave six
    // ids here.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(grouping.groups[0].signature_ids, ids);
    EXPECT_EQ(grouping.groups[0].group_id, ids.front());
    // A join is listed only where it links two groups that were still separate, so six signatures
    // in one group need five joins.
    EXPECT_EQ(grouping.joins.size(), ids.size() - 1);
}

}  // namespace
}  // namespace qmx::testing
