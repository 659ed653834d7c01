// Writes a labelled corpus for the grouping benchmark: trap files of seeded
// faults, each trap perturbed as real dumps are, and the fault each came
// from.
//
//   make_grouping_corpus <directory> [--traps N] [--faults F] [--seed S]
//
// (100,000 traps of 2,000 faults by default) writes into the directory:
//   syms-R/               the symbol files of release R (0 to 2): twelve
//                         product modules and the executable; the routines
//                         lie at other offsets in each release, and each
//                         module has a time stamp of its own per release
//   syms-R-no-MODULE/     the same without MODULE's file
//   trp/NNNNNN.trp        the traps, one record each
//   labels.tsv            per trap: file, fault, perturbation, the fault's
//                         look-alike kind, release, symbol directory
//   corpus.env            the counts
//
// The faults come in blocks of seven: four faults of their own and three
// look-alikes of the block's first fault, one of each kind:
//   same_function    the same routines, another failing instruction and
//                    another exception;
//   same_prefix_top  the same prefix-list top frame (mem_pool_put) reached
//                    for another fault, whose frames below differ;
//   neighbour        a fault in the neighbouring routine of the first
//                    fault's own, in the same module, from other callers.
// So a quarter of the faults that have no model has a look-alike of each
// kind. The look-alikes of the last two kinds share the first fault's deeper
// frames (its recursion and the callers below it). Each fault: an optional prefix-list top frame, its routine, a
// caller, a recursion of two routines repeated 2 to 4 times, 1 to 4 more
// callers (mostly of 60 routines that many paths share), and the server's
// common bottom frames. Two faults never share a
// signature: the routines that can end a signature are given to one fault
// alone.
//
// Trap k is of fault k % F, perturbed by one kind in fixed shares (of k / F):
//   missing    30 %  read without the symbol file of the fault's module
//   inlined    20 %  the fault's routine inlined into its caller
//   recursion  20 %  the recursion 1 to 3 deeper or shallower
//   caller     15 %  another caller below the top prefix frame (another
//                    routine of the same module), or of the fault's routine
//   cut        15 %  the chain cut at another depth
// in a release drawn at random, with other handler arguments in each.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "trap_builder.h"

namespace {

using namespace qmx::testing;
namespace fs = std::filesystem;

constexpr std::size_t RELEASES = 3;
constexpr std::size_t ROUTINES = 1500;          // per module
constexpr std::uint32_t ROUTINE_BYTES = 0x200;  // room for the moves and the failing instructions
constexpr std::uint32_t FIRST_ROUTINE = 0x2000;
constexpr std::uint32_t ANCHOR_OFFSET = 0x1000;

struct Module {
    std::uint32_t row;
    std::string_view name;
    std::string_view anchor;
    std::string_view prefix;  // of its routines' names
};
// Product modules of the built-in table; the faults lie in the first nine.
constexpr std::array<Module, 12> MODULES = {{{8, "QMXSQL", "sql_dispatch_table", "sql"},
                                             {9, "QMXOPT", "opt_plan_root", "opt"},
                                             {10, "QMXEXEC", "exec_main_loop", "exec"},
                                             {14, "QMXIDX", "qmx_module_anchor", "idx"},
                                             {15, "QMXTXN", "qmx_module_anchor", "txn"},
                                             {13, "QMXBUF", "qmx_module_anchor", "buf"},
                                             {5, "QMXLOCK", "qmx_module_anchor", "lock"},
                                             {4, "QMXNET", "qmx_module_anchor", "net"},
                                             {3, "QMXIO", "qmx_module_anchor", "io"},
                                             {11, "QMXSORT", "qmx_module_anchor", "sort"},
                                             {2, "QMXMEM", "qmx_module_anchor", "mem"},
                                             {0, "QMXSYS", "qmx_module_anchor", "rtk"}}};
constexpr std::size_t FAULT_MODULES = 9;
constexpr std::size_t MEM = 10, SYS = 11;
// QMXMEM's and QMXSYS's first routines: the prefix-list ones, then the
// thread's start.
constexpr std::array<std::string_view, 3> MEM_ROUTINES = {"mem_pool_put", "mem_pool_get", "mem_block_free"};
constexpr std::array<std::string_view, 2> SYS_ROUTINES = {"rtk_alloc", "rtk_thread_start"};
constexpr std::array<std::string_view, 3> EXE_ROUTINES = {"dispatch_request", "server_loop", "main"};

constexpr std::array<std::string_view, 16> VERBS = {"open",  "close", "read", "write", "scan",  "build",
                                                    "check", "bind",  "find", "put",   "merge", "split",
                                                    "flush", "apply", "eval", "walk"};
constexpr std::array<std::string_view, 16> NOUNS = {"page",  "row",   "key",   "cursor", "plan",  "node",
                                                    "entry", "latch", "slot",  "tuple",  "block", "chunk",
                                                    "table", "index", "queue", "field"};

std::uint32_t module_base(std::size_t module) { return 0x10000000 + static_cast<std::uint32_t>(module) * 0x00100000; }

// Routine i of a module in release r: the releases move them apart.
std::uint32_t routine_offset(std::size_t i, std::size_t release) {
    return FIRST_ROUTINE + static_cast<std::uint32_t>(i) * ROUTINE_BYTES +
           static_cast<std::uint32_t>(release * 0x10 * (i % 7));
}

std::string routine_name(std::size_t module, std::size_t i) {
    if (module == MEM && i < MEM_ROUTINES.size()) return std::string(MEM_ROUTINES[i]);
    if (module == SYS && i < SYS_ROUTINES.size()) return std::string(SYS_ROUTINES[i]);
    return std::string(MODULES[module].prefix) + "_" + std::string(VERBS[i % 16]) + "_" +
           std::string(NOUNS[(i / 16) % 16]) + "_" + std::to_string(i / 256);
}

std::uint64_t build_time(std::size_t module, std::size_t release) {
    return file_time_of(2026, static_cast<int>(3 + 4 * release), static_cast<int>(1 + module), 12, 0, 0);
}

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::uint32_t below(std::uint32_t limit) { return next() % limit; }

private:
    std::uint64_t state_;
};

// A frame of the model stack: a routine of a module (EXE: the executable's).
constexpr std::size_t EXE = 99;
struct Routine {
    std::size_t module = 0;
    std::size_t index = 0;
};

struct Fault {
    std::uint32_t code = 0xC0000005;
    std::uint32_t access = 0;  // of an access violation: 0 read, 1 write
    std::uint32_t eip_past = 0x10;
    bool prefix = false;  // mem_pool_put on top
    Routine own;          // the fault's routine
    Routine other_own;    // another caller of mem_pool_put, or another routine of the fault's
    Routine caller;
    Routine other_caller;
    Routine recursion[2];
    std::uint32_t depth = 2;  // of the recursion
    std::vector<Routine> below;
    std::string look_alike = "none";  // the kind of the fault, for a look-alike
};

constexpr std::uint32_t HUBS = 60;

// Routines that can end a signature go to one fault alone (none of the hubs).
class RoutinePool {
public:
    explicit RoutinePool(Random& random) : random_(random) {}
    Routine unique(std::size_t module) {
        for (;;) {
            const std::size_t i = 8 + HUBS + random_.below(ROUTINES - 8 - HUBS);
            if (taken_.insert({module, i}).second) return {module, i};
        }
    }
    // A pair of neighbours, both taken.
    std::pair<Routine, Routine> neighbours(std::size_t module) {
        for (;;) {
            const std::size_t i = 8 + HUBS + random_.below(ROUTINES - 9 - HUBS);
            if (taken_.contains({module, i}) || taken_.contains({module, i + 1})) continue;
            taken_.insert({module, i});
            taken_.insert({module, i + 1});
            return {{module, i}, {module, i + 1}};
        }
    }
    // A routine of the deeper frames: mostly one of HUBS routines that many
    // paths pass through (the executor's loop, the buffer manager), so that
    // faults share their deeper frames.
    Routine any() {
        if (random_.below(10) < 7) {
            const std::uint32_t hub = random_.below(HUBS);
            return {hub % FAULT_MODULES, 8 + hub};
        }
        const std::size_t module = random_.below(FAULT_MODULES);
        return {module, 8 + random_.below(ROUTINES - 8)};
    }

private:
    Random& random_;
    std::set<std::pair<std::size_t, std::size_t>> taken_;
};

Fault new_fault(Random& random, RoutinePool& pool, bool prefix) {
    Fault fault;
    const std::size_t module = random.below(FAULT_MODULES);
    fault.prefix = prefix;
    fault.access = random.below(2);
    fault.eip_past = 0x10 + 4 * random.below(0x30);
    fault.own = pool.unique(module);
    fault.other_own = pool.unique(module);
    fault.caller = pool.unique(random.below(FAULT_MODULES));
    fault.other_caller = pool.unique(fault.caller.module);
    fault.recursion[0] = pool.any();
    fault.recursion[1] = pool.any();
    fault.depth = 2 + random.below(3);
    const std::size_t more = 1 + random.below(4);
    for (std::size_t i = 0; i < more; ++i) fault.below.push_back(pool.any());
    return fault;
}

std::uint32_t address_of(const Routine& routine, std::size_t release, std::uint32_t past) {
    if (routine.module == EXE) return 0x401000 + static_cast<std::uint32_t>(routine.index) * 0x200 + past;
    return module_base(routine.module) + routine_offset(routine.index, release) + past;
}

void write_symbol_files(const fs::path& out, std::size_t release, std::set<std::size_t> left_out = {}) {
    fs::create_directories(out);
    for (std::size_t m = 0; m < MODULES.size(); ++m) {
        if (left_out.contains(m)) continue;
        std::vector<SymbolFields> symbols = {{ANCHOR_OFFSET, std::string(MODULES[m].anchor), "anchor.c"}};
        for (std::size_t i = 0; i < ROUTINES; ++i) {
            symbols.push_back({routine_offset(i, release), routine_name(m, i), std::string(MODULES[m].prefix) + ".c"});
        }
        const Bytes bytes = build_symbol_file(build_time(m, release), symbols);
        std::ofstream(out / (std::string(MODULES[m].name) + ".dbg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<SymbolFields> exe;
    for (std::size_t i = 0; i < EXE_ROUTINES.size(); ++i) {
        exe.push_back({0x1000 + static_cast<std::uint32_t>(i) * 0x200, std::string(EXE_ROUTINES[i]), "qmxsrv.c"});
    }
    const Bytes bytes = build_symbol_file(build_time(0, release), exe);
    std::ofstream(out / "QMXSRV.dbg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_grouping_corpus <directory> [--traps N] [--faults F] [--seed S]\n");
        return 2;
    }
    const fs::path out = argv[1];
    std::size_t trap_count = 100'000, fault_count = 2'000;
    std::uint64_t seed = 30;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--traps") trap_count = value;
        if (option == "--faults") fault_count = value;
        if (option == "--seed") seed = value;
    }
    if (fault_count == 0 || trap_count < fault_count) {
        std::fprintf(stderr, "make_grouping_corpus: at least one trap per fault\n");
        return 2;
    }
    Random random(seed);
    RoutinePool pool(random);

    std::vector<Fault> faults;
    while (faults.size() < fault_count) {
        if (faults.size() % 7 == 0 && faults.size() + 4 <= fault_count) {
            // The block's first fault has mem_pool_put on top, and a neighbour.
            Fault first = new_fault(random, pool, true);
            const auto [own, neighbour] = pool.neighbours(first.own.module);
            first.own = own;
            faults.push_back(first);
            for (int i = 0; i < 3; ++i) faults.push_back(new_fault(random, pool, random.below(2) == 0));
            if (faults.size() + 3 > fault_count) continue;
            Fault same_function = first;
            same_function.code = 0xC0000094;  // integer divide by zero
            same_function.eip_past = first.eip_past + 0x24;
            same_function.look_alike = "same_function";
            same_function.other_own = pool.unique(first.own.module);
            same_function.other_caller = pool.unique(first.caller.module);
            faults.push_back(same_function);
            // Another routine and caller under mem_pool_put, on the same
            // deeper path.
            Fault same_top = new_fault(random, pool, true);
            same_top.recursion[0] = first.recursion[0];
            same_top.recursion[1] = first.recursion[1];
            same_top.depth = first.depth;
            same_top.below = first.below;
            same_top.look_alike = "same_prefix_top";
            faults.push_back(same_top);
            // The neighbouring routine, from another caller on the same
            // deeper path.
            Fault next_door = new_fault(random, pool, false);
            next_door.own = neighbour;
            next_door.recursion[0] = first.recursion[0];
            next_door.recursion[1] = first.recursion[1];
            next_door.below = first.below;
            next_door.look_alike = "neighbour";
            faults.push_back(next_door);
        } else {
            faults.push_back(new_fault(random, pool, random.below(2) == 0));
        }
    }

    std::printf("writing the symbol files of %zu releases into %s\n", RELEASES, out.c_str());
    for (std::size_t r = 0; r < RELEASES; ++r) {
        write_symbol_files(out / ("syms-" + std::to_string(r)), r);
        for (std::size_t m = 0; m < FAULT_MODULES; ++m) {
            write_symbol_files(out / ("syms-" + std::to_string(r) + "-no-" + std::string(MODULES[m].name)), r, {m});
        }
    }

    std::printf("writing %zu traps of %zu faults into %s\n", trap_count, fault_count, (out / "trp").c_str());
    fs::create_directories(out / "trp");
    std::ofstream labels(out / "labels.tsv", std::ios::trunc);
    labels << "file\tfault\tperturbation\tlook_alike\trelease\tsymbols\n";
    for (std::size_t k = 0; k < trap_count; ++k) {
        const std::size_t f = k % fault_count;
        const Fault& fault = faults[f];
        const std::size_t share = (k / fault_count) % 20;  // in steps of 5 %
        const char* kind = share < 6    ? "missing"
                           : share < 10 ? "inlined"
                           : share < 14 ? "recursion"
                           : share < 17 ? "caller"
                                        : "cut";
        const std::string_view perturbation = kind;
        const std::size_t release = random.below(RELEASES);

        // The model stack, top first: the failing routine, then the callers.
        std::vector<Routine> stack;
        if (fault.prefix) stack.push_back({MEM, 0});
        Routine own = fault.own;
        if (perturbation == "caller" && fault.prefix) own = fault.other_own;
        if (!(perturbation == "inlined")) stack.push_back(own);
        stack.push_back(perturbation == "caller" && !fault.prefix ? fault.other_caller : fault.caller);
        std::uint32_t depth = fault.depth;
        if (perturbation == "recursion") {
            const std::uint32_t by = 1 + random.below(3);
            depth = random.below(2) == 0 || depth <= by ? depth + by : depth - by;
        }
        for (std::uint32_t d = 0; d < depth; ++d) {
            stack.push_back(fault.recursion[0]);
            stack.push_back(fault.recursion[1]);
        }
        for (const Routine& routine : fault.below) stack.push_back(routine);
        for (std::size_t i = 0; i < EXE_ROUTINES.size(); ++i) stack.push_back({EXE, i});
        stack.push_back({SYS, 1});
        if (perturbation == "cut") {
            const std::size_t keep = (fault.prefix ? 4 : 3) + random.below(static_cast<std::uint32_t>(stack.size()));
            if (keep < stack.size()) stack.resize(keep);
        }

        RecordFields record;
        record.header.release = static_cast<std::uint16_t>(0x1a + release);
        record.header.tid = 100 + random.below(4000);
        record.header.dump_time.day = static_cast<std::uint16_t>(1 + k % 28);
        for (std::size_t m = 0; m < MODULES.size(); ++m) {
            record.modules.push_back({0, MODULES[m].row, module_base(m) + ANCHOR_OFFSET, build_time(m, release),
                                      "C:\\QMX\\BIN\\" + std::string(MODULES[m].name) + ".DLL"});
        }
        const std::uint32_t eip = address_of(stack[0], release, fault.eip_past);
        record.exception = ExceptionFields{};
        record.exception->code = fault.code;
        record.exception->address = eip;
        if (fault.code == 0xC0000005) {
            record.exception->information = {fault.access, random.below(0x100)};
        } else {
            record.exception->parameter_count = 0;
            record.exception->information = {};
        }
        record.context = ContextFields{};
        record.context->eip = eip;
        record.context->esp = 0x0012FF04;
        for (std::size_t i = 1; i < stack.size(); ++i) {
            record.frames.push_back({0x0012FF30 + 0x20 * static_cast<std::uint32_t>(i),
                                     address_of(stack[i], release, 0x08 + 4 * static_cast<std::uint32_t>(i % 16)),
                                     random.next(), random.next(), random.next()});
        }
        record.stack_words = {0x0012FF30, random.next(), random.next(), random.next()};
        const Bytes bytes = build_trap_file({record});
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.trp", k);
        std::ofstream(out / "trp" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::string symbols = "syms-" + std::to_string(release);
        if (perturbation == "missing") symbols += "-no-" + std::string(MODULES[fault.own.module].name);
        labels << name << '\t' << f << '\t' << perturbation << '\t' << fault.look_alike << '\t' << release << '\t'
               << symbols << '\n';
    }
    std::ofstream env(out / "corpus.env", std::ios::trunc);
    env << "CORPUS_TRAPS=" << trap_count << "\nCORPUS_FAULTS=" << fault_count << "\nCORPUS_SEED=" << seed << "\n";
    return 0;
}
