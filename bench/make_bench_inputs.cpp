// Writes the benchmark inputs: a trap file of a server that trapped with
// hundreds of threads, the product's symbol files at full size, and a trap
// file that is nearly all stack.
//
//   make_bench_inputs <data directory>
//   make_bench_inputs --scale <data directory>
//
// writes into the directory:
//   symbols/<module>.dbg  one file per module name of the built-in table and
//                         one for the executable (QMXSRV), SYMBOL_COUNT each
//   BENCH.TRP             RECORD_COUNT thread records, every module row,
//                         FRAME_COUNT frames and STACK_BYTES of stack each
//   MODULES.TRP           MODULE_RECORD_COUNT records of module entries only
//   MODULES1.TRP          the first record of MODULES.TRP alone
//   STACK.TRP             one record with a stack of BIG_STACK_BYTES
//   stack.bin             the same stack bytes, raw
//   STACK64.TRP           one record with a stack of MEDIUM_STACK_BYTES
//   inputs.env            sizes of the inputs, for the benchmark script
//
// and with --scale, for bench/run_symbol_benchmarks.sh:
//   syms-50k/, syms-2m/   the symbol files, SCALE_SMALL_SYMBOLS and
//                         SCALE_LARGE_SYMBOLS symbols each (the same modules,
//                         at the same bases)
//   syms-some/            links to the files of syms-50k/ but for a few that
//                         are missing, and a few named in lower case
//   syms-crowded/         the same links, and CROWD_FILES unrelated files
//   FULL100.TRP           SCALE_RECORDS thread records, every module row,
//                         FRAME_COUNT frames and SCALE_STACK_BYTES of stack each
//   DIR100.TRP,           SCALE_RECORDS and 10 x SCALE_RECORDS such records
//   DIR1000.TRP           with STACK_BYTES of stack each, as in BENCH.TRP
//   scale.env             sizes of the inputs
//
// and with --crowded, for bench/run_symbol_directory_benchmark.sh: syms-50k/,
// syms-some/, syms-crowded/ and DIR100.TRP as with --scale, and crowded.env
//
// and with --batch, for bench/run_batch_benchmarks.sh:
//   symbols/<module>.dbg  as above, BATCH_SYMBOL_COUNT symbols each
//   trp/crash-NNN.trp     BATCH_FILE_COUNT trap files of BATCH_RECORD_COUNT
//                         records, every module row in the first, in
//                         BATCH_SIGNATURE_COUNT groups of one fault each
//   batch.env             sizes of the inputs
//
// and with --symbol-store, for bench/run_symbol_store_benchmarks.sh:
//   symbols-<R>/          the symbol files of each of STORE_RELEASE_COUNT
//                         releases, STORE_SYMBOL_COUNT symbols each
//   trp-one/, trp-five/   BATCH_FILE_COUNT trap files of one release, and of
//                         all of them in turn
//   empty/                a symbol directory that holds nothing
//   symbol-store.env      sizes of the inputs
//
// and with --upload, for bench/run_upload_memory_benchmark.sh:
//   symbols/<module>.dbg  as for --batch
//   UPLOAD60.TRP          one record with a stack of UPLOAD_STACK_BYTES
//   upload.env            its size
//
// The big stack is written in pieces, so it is never held in memory whole.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/export_file.h"
#include "store/export_format.h"
#include "store/sha256.h"
#include "symbols/module_table.h"
#include "trap_builder.h"

namespace {

using namespace qmx::testing;
namespace fs = std::filesystem;

constexpr std::size_t RECORD_COUNT = 1000;
constexpr std::size_t MODULE_RECORD_COUNT = 5000;
constexpr std::size_t SYMBOL_COUNT = 200'000;
constexpr std::size_t FRAME_COUNT = 64;
constexpr std::uint32_t STACK_BYTES = 256 * 1024;
constexpr std::uint64_t BIG_STACK_BYTES = 256ull * 1024 * 1024;
constexpr std::uint64_t MEDIUM_STACK_BYTES = 64ull * 1024 * 1024;
constexpr std::uint32_t STACK_PIECE_WORDS = 1 << 18;  // 1 MiB at a time

constexpr std::string_view EXE_NAME = "QMXSRV";
constexpr std::uint32_t FIRST_MODULE_BASE = 0x10000000;
constexpr std::uint32_t MODULE_STRIDE = 0x01000000;  // room for the largest module range

// The inputs of --scale: symbol files packed closer (a symbol every 4 to 16
// bytes, a long routine every 64), so that 55 modules of 2,000,000 symbols
// fit in 32-bit addresses.
constexpr std::size_t SCALE_SMALL_SYMBOLS = 50'000;
constexpr std::size_t SCALE_LARGE_SYMBOLS = 2'000'000;
constexpr std::size_t SCALE_RECORDS = 100;
constexpr std::uint32_t SCALE_STACK_BYTES = 16 * 1024;
constexpr std::uint32_t SCALE_MODULE_STRIDE = 0x01800000;
constexpr std::size_t CROWD_FILES = 20'000;

// The inputs of --batch.
constexpr std::size_t BATCH_SYMBOL_COUNT = 50'000;
constexpr std::size_t BATCH_FILE_COUNT = 500;
constexpr std::size_t BATCH_RECORD_COUNT = 2;
constexpr std::size_t BATCH_SIGNATURE_COUNT = 20;
constexpr std::uint32_t BATCH_STACK_BYTES = 16 * 1024;

// How a module's symbols are laid out: how many, and the distance from one
// to the next, 4 x (step_least + a number below step_spread) bytes, with
// LONG_ROUTINE_BYTES more after every long_routine_every-th symbol (none
// when 0), so that the records find routines long enough for their code.
constexpr std::uint32_t LONG_ROUTINE_BYTES = 0x80;

struct SymbolLayout {
    std::size_t count = SYMBOL_COUNT;
    std::uint32_t step_least = 2;
    std::uint32_t step_spread = 18;
    std::uint32_t module_stride = MODULE_STRIDE;
    std::size_t long_routine_every = 0;
};
constexpr std::uint32_t FIRST_SYMBOL_OFFSET = 0x1000;

const std::uint64_t BUILD_TIME = file_time_of(2026, 11, 30, 18, 42, 10);
const std::uint64_t LOAD_TIME = BUILD_TIME + 5 * 10'000'000ull;  // same minute: no date warning

// A small linear congruential generator: the same inputs on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::uint32_t below(std::uint32_t limit) { return next() % limit; }

private:
    std::uint64_t state_;
};

constexpr std::array<std::string_view, 24> VERBS = {
    "alloc", "free", "open",  "close", "read",  "write", "lock", "unlock", "init", "term", "get",   "put",
    "find",  "scan", "parse", "build", "check", "send",  "recv", "copy",   "hash", "sort", "flush", "commit"};
constexpr std::array<std::string_view, 24> NOUNS = {
    "table", "page",  "row",    "index", "key",   "buffer", "cursor", "plan", "node",  "queue", "entry", "list",
    "state", "latch", "record", "block", "chunk", "stream", "handle", "slot", "tuple", "field", "frame", "segment"};
constexpr std::array<std::string_view, 6> QUALIFIERS = {"", "", "_ex", "_internal", "_fast", "_locked"};

// The routines of the exception handler and their group, in QMXSYS.
constexpr std::array<std::string_view, 6> HANDLER_ROUTINES = {
    "rtkxhndl", "rtkxhndl_dispatch", "rtkxhndl_unwind", "rtkxhndl_filter", "rtkxhndl_report", "rtkxhndl_resume"};
constexpr std::string_view HANDLER_GROUP = "rtkxhndl.c";
constexpr std::size_t HANDLER_FIRST_SYMBOL = 1000;
constexpr std::size_t ANCHOR_FIRST_SYMBOL = 5;

// One symbol file: its symbols' offsets and where its module lies in the
// failing process.
struct ModuleImage {
    std::string name;
    std::uint32_t base = 0;
    std::vector<std::uint32_t> offsets;
    std::map<std::string, std::uint32_t> anchor_offsets;
    std::uint64_t file_size = 0;
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The module's own prefix of symbol names: "sql" for QMXSQL.
std::string name_prefix(std::string_view module_name) {
    return lower(module_name.size() > 3 ? module_name.substr(3) : module_name);
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void append(std::ofstream& out, const Bytes& bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// layout.count symbols in runs of one source file each, functions and data
// between 8 and 76 bytes apart (by default); the module's anchors near the
// start and, in QMXSYS, the exception handler's routines.
std::vector<SymbolFields> module_symbols(std::string_view module_name, const std::vector<std::string>& anchors,
                                         const SymbolLayout& layout, Random& random) {
    const std::string prefix = name_prefix(module_name);
    const bool has_handler = module_name == "QMXSYS";
    std::vector<SymbolFields> symbols;
    symbols.reserve(layout.count);
    std::uint32_t offset = FIRST_SYMBOL_OFFSET;
    std::string group;
    std::uint32_t group_left = 0;
    for (std::size_t i = 0; i < layout.count; ++i) {
        if (group_left == 0) {
            group = prefix + std::string(NOUNS[random.below(NOUNS.size())]) + std::to_string(random.below(100)) + ".c";
            group_left = 1 + random.below(24);
        }
        --group_left;
        SymbolFields symbol;
        symbol.offset = offset;
        if (i >= ANCHOR_FIRST_SYMBOL && i < ANCHOR_FIRST_SYMBOL + anchors.size()) {
            symbol.name = anchors[i - ANCHOR_FIRST_SYMBOL];
            symbol.group = prefix + "init.c";
        } else if (has_handler && i >= HANDLER_FIRST_SYMBOL && i < HANDLER_FIRST_SYMBOL + HANDLER_ROUTINES.size()) {
            symbol.name = HANDLER_ROUTINES[i - HANDLER_FIRST_SYMBOL];
            symbol.group = HANDLER_GROUP;
        } else {
            symbol.name = prefix + "_" + std::string(VERBS[random.below(VERBS.size())]) + "_" +
                          std::string(NOUNS[random.below(NOUNS.size())]) +
                          std::string(QUALIFIERS[random.below(QUALIFIERS.size())]);
            symbol.group = group;
        }
        const bool handler = symbol.group == HANDLER_GROUP;
        symbols.push_back(std::move(symbol));
        offset += handler ? 0x200 : 4 * (layout.step_least + random.below(layout.step_spread));
        if (layout.long_routine_every != 0 && i % layout.long_routine_every == 0) offset += LONG_ROUTINE_BYTES;
    }
    return symbols;
}

// The symbol files of every module name of the table and of the executable;
// a name that stands in two rows has one file with both rows' anchors.
std::map<std::string, ModuleImage> write_symbol_files(const fs::path& directory, const SymbolLayout& layout,
                                                      Random& random, std::uint64_t build_time = BUILD_TIME) {
    std::map<std::string, std::vector<std::string>> anchors_of;
    std::vector<std::string> names;
    for (const qmx::ModuleRow& row : qmx::module_rows()) {
        const std::string name(row.module_name);
        if (!anchors_of.contains(name)) names.push_back(name);
        anchors_of[name].emplace_back(row.anchor_name);
    }
    names.emplace_back(EXE_NAME);
    anchors_of[std::string(EXE_NAME)];

    std::map<std::string, ModuleImage> images;
    for (std::size_t n = 0; n < names.size(); ++n) {
        const std::string& name = names[n];
        const std::vector<SymbolFields> symbols = module_symbols(name, anchors_of[name], layout, random);
        ModuleImage image;
        image.name = name;
        image.base = name == EXE_NAME ? qmx::EXE_IMAGE_BASE
                                      : FIRST_MODULE_BASE + static_cast<std::uint32_t>(n) * layout.module_stride;
        for (const SymbolFields& symbol : symbols) image.offsets.push_back(symbol.offset);
        for (const std::string& anchor : anchors_of[name]) {
            image.anchor_offsets[anchor] = symbols[ANCHOR_FIRST_SYMBOL + image.anchor_offsets.size()].offset;
        }
        const Bytes file = build_symbol_file(build_time, symbols);
        image.file_size = file.size();
        write_file(directory / (name + ".dbg"), file);
        images.emplace(name, std::move(image));
    }
    return images;
}

// Addresses of the failing process, drawn from the loaded modules.
class AddressSpace {
public:
    explicit AddressSpace(const std::map<std::string, ModuleImage>& images) {
        for (const auto& [name, image] : images) images_.push_back(&image);
        handler_ = &images.at("QMXSYS");
    }

    // An address inside a random symbol of a random module.
    std::uint32_t code_address(Random& random) const {
        const ModuleImage& image = *images_[random.below(static_cast<std::uint32_t>(images_.size()))];
        return inside_symbol(image, random.below(static_cast<std::uint32_t>(image.offsets.size() - 1)), random);
    }
    // An address inside one of the exception handler's routines.
    std::uint32_t handler_address(Random& random) const {
        return inside_symbol(*handler_,
                             HANDLER_FIRST_SYMBOL + random.below(static_cast<std::uint32_t>(HANDLER_ROUTINES.size())),
                             random);
    }
    // The first byte of a routine long enough to hold ROUTINE_CODE.
    std::uint32_t routine_address(Random& random) const {
        const ModuleImage& image = *images_[random.below(static_cast<std::uint32_t>(images_.size()))];
        for (;;) {
            const std::size_t symbol = random.below(static_cast<std::uint32_t>(image.offsets.size() - 1));
            if (image.offsets[symbol + 1] - image.offsets[symbol] >= 64) return image.base + image.offsets[symbol];
        }
    }
    // The first byte of one of the exception handler's routines.
    std::uint32_t handler_routine_address(Random& random) const {
        return handler_->base +
               handler_
                   ->offsets[HANDLER_FIRST_SYMBOL + random.below(static_cast<std::uint32_t>(HANDLER_ROUTINES.size()))];
    }

private:
    static std::uint32_t inside_symbol(const ModuleImage& image, std::size_t symbol, Random& random) {
        const std::uint32_t size = image.offsets[symbol + 1] - image.offsets[symbol];
        return image.base + image.offsets[symbol] + random.below(size);
    }

    std::vector<const ModuleImage*> images_;
    const ModuleImage* handler_;
};

// The code of a routine from its first byte; it traps at mov edx,[ecx].
const Bytes ROUTINE_CODE = {
    0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, 0x56, 0x57, 0x8B, 0x45, 0x08, 0x85, 0xC0, 0x74, 0x2A,
    0x8B, 0x48, 0x04, 0x89, 0x4D, 0xFC, 0x8B, 0x55, 0x0C, 0x52, 0xE8, 0xE1, 0x03, 0x00, 0x00, 0x83,
    0xC4, 0x04, 0x8B, 0x4D, 0xFC, 0x8B, 0x11, 0x89, 0x55, 0xF8, 0x5F, 0x5E, 0x5B, 0x8B, 0xE5, 0x5D,
    0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
};
constexpr std::uint32_t FAILING_OFFSET = 37;     // mov edx,[ecx]
constexpr std::uint32_t DUMP_START_OFFSET = 10;  // inside mov eax,[ebp+8]

constexpr std::string_view STACK_TEXT = "SELECT NAME, TOTAL FROM ORDERS WHERE ID = ? AND STATE = 'OPEN' ";

// Words of a thread's stack: zeros, small numbers, pointers into the stack,
// return addresses and text.
class StackFiller {
public:
    StackFiller(const AddressSpace& space, std::uint32_t esp, std::uint64_t stack_bytes)
        : space_(space), esp_(esp), span_(static_cast<std::uint32_t>(std::min<std::uint64_t>(stack_bytes, 1u << 30))) {}

    std::uint32_t next_word(Random& random) {
        const std::uint32_t kind = random.below(100);
        if (kind < 30) return 0;
        if (kind < 45) return random.below(kind & 1 ? 256 : 65536);
        if (kind < 60) return esp_ + (random.below(span_) & ~3u);
        if (kind < 75) return space_.code_address(random);
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(STACK_TEXT[text_at_])) << (8 * i);
            text_at_ = (text_at_ + 1) % STACK_TEXT.size();
        }
        return word;
    }

private:
    const AddressSpace& space_;
    std::uint32_t esp_;
    std::uint32_t span_;
    std::size_t text_at_ = 0;
};

std::vector<ModuleFields> module_entries(const std::map<std::string, ModuleImage>& images,
                                         const std::vector<std::uint32_t>& rows) {
    std::vector<ModuleFields> entries;
    for (std::uint32_t index : rows) {
        const qmx::ModuleRow& row = qmx::module_rows()[index];
        const ModuleImage& image = images.at(std::string(row.module_name));
        ModuleFields entry;
        entry.module_index = index;
        entry.anchor_address = image.base + image.anchor_offsets.at(std::string(row.anchor_name));
        entry.timestamp = LOAD_TIME;
        entry.module_path = "C:\\QMX\\BIN\\" + std::string(row.module_name) + ".DLL";
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::uint32_t> all_rows() {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t i = 0; i < qmx::MODULE_ROW_COUNT; ++i) rows.push_back(i);
    return rows;
}

// A thread record without its stack words: the header, the exception, the
// registers, the modules, the code around the failing instruction and the
// frames. Every tenth thread fails in the exception handler.
RecordFields thread_record(std::size_t number, const AddressSpace& space,
                           const std::map<std::string, ModuleImage>& images, const std::vector<std::uint32_t>& rows,
                           std::uint32_t esp, std::uint32_t stack_bytes_in_view, Random& random) {
    RecordFields record;
    record.header.pid = 2168;
    record.header.tid = 1000 + 4 * static_cast<std::uint32_t>(number);
    record.header.dump_time = {2026, 12, 1, 22, 14, 3, 27, static_cast<std::uint16_t>(number % 1000)};
    record.header.exe_path = "C:\\QMX\\BIN\\QMXSRV.EXE";

    const std::uint32_t routine =
        number % 10 == 0 ? space.handler_routine_address(random) : space.routine_address(random);
    const std::uint32_t failing = routine + FAILING_OFFSET;

    ExceptionFields exception;
    exception.code = number == 0 ? 0xC0000005 : 0x80000003;
    exception.address = failing;
    exception.information = {0, 0x00000000};
    record.exception = exception;

    ContextFields context;
    context.eip = failing;
    context.esp = esp;
    context.ebp = esp + 0x20;
    context.ecx = 0;
    context.eax = esp + 0x100;
    record.context = context;

    record.modules = module_entries(images, rows);
    record.header.code_address = routine + DUMP_START_OFFSET;
    record.code = Bytes(ROUTINE_CODE.begin() + DUMP_START_OFFSET, ROUTINE_CODE.end());

    std::uint32_t frame_pointer = context.ebp;
    for (std::size_t f = 0; f + 1 < FRAME_COUNT; ++f) {
        FrameFields frame;
        frame.frame_pointer = frame_pointer;
        if (f % 8 == 3) {
            frame.return_address = space.handler_address(random);
            frame.arg3 = space.code_address(random);
        } else if (f % 16 == 9) {
            frame.return_address = 0x7C800000 + random.below(0x100000);  // a system library
        } else {
            frame.return_address = space.code_address(random);
            frame.arg3 = random.below(65536);
        }
        frame.arg1 = esp + (random.below(stack_bytes_in_view) & ~3u);
        frame.arg2 = random.below(16);
        record.frames.push_back(frame);
        frame_pointer += 4 * (4 + random.below(60));
    }
    record.frames.push_back({0, qmx::EXE_IMAGE_BASE + 0x1000 + random.below(0x100), 0, 0, 0});  // the thread's start
    return record;
}

// Stack words with each frame's saved frame pointer and return address at
// its place.
std::vector<std::uint32_t> stack_of(const RecordFields& record, StackFiller& filler, std::uint32_t word_count,
                                    Random& random) {
    std::vector<std::uint32_t> words(word_count);
    for (std::uint32_t& word : words) word = filler.next_word(random);
    const std::uint32_t esp = record.context->esp;
    for (std::size_t f = 0; f + 1 < record.frames.size(); ++f) {
        const std::uint32_t at = (record.frames[f].frame_pointer - esp) / 4;
        if (at + 1 < word_count) {
            words[at] = record.frames[f + 1].frame_pointer;
            words[at + 1] = record.frames[f].return_address;
        }
    }
    return words;
}

std::uint64_t symbol_bytes_loaded(const std::map<std::string, ModuleImage>& images,
                                  const std::vector<std::uint32_t>& rows) {
    // Every row has a slot of its own, also where two rows name one file.
    std::uint64_t total = images.at(std::string(EXE_NAME)).file_size;
    for (std::uint32_t index : rows) total += images.at(std::string(qmx::module_rows()[index].module_name)).file_size;
    return total;
}

std::uint64_t write_thread_file(const fs::path& path, std::size_t record_count, const AddressSpace& space,
                                const std::map<std::string, ModuleImage>& images, Random& random,
                                std::uint32_t stack_bytes = STACK_BYTES) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<std::uint32_t> rows = all_rows();
    for (std::size_t r = 0; r < record_count; ++r) {
        const std::uint32_t esp = 0x01000000 + static_cast<std::uint32_t>(r) * 0x00080000;
        RecordFields record = thread_record(r, space, images, rows, esp, stack_bytes, random);
        StackFiller filler(space, esp, stack_bytes);
        record.stack_words = stack_of(record, filler, stack_bytes / 4, random);
        append(out, build_record(record));
    }
    return static_cast<std::uint64_t>(out.tellp());
}

// Records of a module list and little else: no code, no frames, one stack word.
std::uint64_t write_module_file(const fs::path& path, std::size_t record_count,
                                const std::map<std::string, ModuleImage>& images) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t r = 0; r < record_count; ++r) {
        RecordFields record;
        record.header.tid = 1000 + 4 * static_cast<std::uint32_t>(r);
        record.context = ContextFields{};
        record.modules = module_entries(images, all_rows());
        record.stack_words = {0x0012FF80};
        append(out, build_record(record));
    }
    return static_cast<std::uint64_t>(out.tellp());
}

const std::vector<std::uint32_t> STACK_FILE_ROWS = {0, 1, 2, 8};  // QMXSYS, QMXKRN, QMXMEM, QMXSQL

// One thread with a huge stack of `stack_bytes`, written to the trap file
// and, raw, to the stack file (when one is named), a piece at a time.
std::uint64_t write_stack_file(const fs::path& trap_path, const fs::path& raw_path, std::uint64_t stack_bytes,
                               const AddressSpace& space, const std::map<std::string, ModuleImage>& images,
                               Random& random) {
    constexpr std::uint32_t ESP = 0x00130000;
    const auto WORD_COUNT = static_cast<std::uint32_t>(stack_bytes / 4);
    RecordFields record = thread_record(0, space, images, STACK_FILE_ROWS, ESP, STACK_BYTES, random);
    record.word_count = WORD_COUNT;  // the words follow in pieces
    std::ofstream trap(trap_path, std::ios::binary | std::ios::trunc);
    std::ofstream raw;
    if (!raw_path.empty()) raw.open(raw_path, std::ios::binary | std::ios::trunc);
    append(trap, build_record(record));

    StackFiller filler(space, ESP, stack_bytes);
    for (std::uint32_t done = 0; done < WORD_COUNT; done += STACK_PIECE_WORDS) {
        const std::uint32_t count = std::min(STACK_PIECE_WORDS, WORD_COUNT - done);
        std::vector<std::uint32_t> words =
            done == 0 ? stack_of(record, filler, count, random) : std::vector<std::uint32_t>(count);
        if (done != 0) {
            for (std::uint32_t& word : words) word = filler.next_word(random);
        }
        Bytes piece;
        piece.reserve(static_cast<std::size_t>(count) * 4);
        for (std::uint32_t word : words) put_u32(piece, word);
        append(trap, piece);
        if (raw.is_open()) append(raw, piece);
    }
    return static_cast<std::uint64_t>(trap.tellp());
}

std::uint64_t files_bytes(const std::map<std::string, ModuleImage>& images) {
    std::uint64_t total = 0;
    for (const auto& [name, image] : images) total += image.file_size;
    return total;
}

// The symbol directories that differ from a whole one only in what else they
// hold: some files missing, some named in lower case, and a crowd of files
// that are no symbol files at all. The symbol files are hard links to those
// of `whole`, so their bytes are shared.
const std::set<std::string> MISSING_IN_SOME = {"QMXXA",   "QMXFED",  "QMXUDF", "QMXSPAT",
                                               "QMXTEXT", "QMXAGNT", "QMXEXT", "QMXCLI"};
const std::set<std::string> LOWER_CASE_IN_SOME = {"QMXNET", "QMXLOCK", "QMXCAT", "QMXLOG"};

void write_partial_directory(const fs::path& whole, const fs::path& directory, std::size_t crowd) {
    fs::remove_all(directory);
    fs::create_directories(directory);
    for (const fs::directory_entry& entry : fs::directory_iterator(whole)) {
        const std::string module = entry.path().stem().string();
        if (MISSING_IN_SOME.contains(module)) continue;
        const std::string name = LOWER_CASE_IN_SOME.contains(module) ? lower(module) + ".dbg" : module + ".dbg";
        fs::create_hard_link(entry.path(), directory / name);
    }
    for (std::size_t i = 0; i < crowd; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "unrelated-%05zu.txt", i);
        std::ofstream(directory / name).put('x');
    }
}

int write_scale_inputs(const fs::path& out) {
    Random random(20261223);
    const SymbolLayout small{SCALE_SMALL_SYMBOLS, 1, 4, SCALE_MODULE_STRIDE, 64};
    const SymbolLayout large{SCALE_LARGE_SYMBOLS, 1, 4, SCALE_MODULE_STRIDE, 64};
    for (const char* directory : {"syms-50k", "syms-2m"}) fs::create_directories(out / directory);

    std::printf("writing the symbol files, %zu and %zu symbols each\n", SCALE_SMALL_SYMBOLS, SCALE_LARGE_SYMBOLS);
    const std::map<std::string, ModuleImage> small_images = write_symbol_files(out / "syms-50k", small, random);
    const std::map<std::string, ModuleImage> large_images = write_symbol_files(out / "syms-2m", large, random);
    write_partial_directory(out / "syms-50k", out / "syms-some", 0);
    write_partial_directory(out / "syms-50k", out / "syms-crowded", CROWD_FILES);

    // The records are drawn from the small set's modules; with the large set
    // the same addresses fall in the same modules, at other symbols.
    std::printf("writing FULL100.TRP, DIR100.TRP and DIR1000.TRP\n");
    const AddressSpace space(small_images);
    const std::uint64_t full100 =
        write_thread_file(out / "FULL100.TRP", SCALE_RECORDS, space, small_images, random, SCALE_STACK_BYTES);
    const std::uint64_t dir100 = write_thread_file(out / "DIR100.TRP", SCALE_RECORDS, space, small_images, random);
    const std::uint64_t dir1000 =
        write_thread_file(out / "DIR1000.TRP", 10 * SCALE_RECORDS, space, small_images, random);

    std::ofstream env(out / "scale.env", std::ios::trunc);
    env << "SCALE_RECORDS=" << SCALE_RECORDS << "\n"
        << "SCALE_SMALL_SYMBOLS=" << SCALE_SMALL_SYMBOLS << "\n"
        << "SCALE_LARGE_SYMBOLS=" << SCALE_LARGE_SYMBOLS << "\n"
        << "SCALE_STACK_BYTES=" << SCALE_STACK_BYTES << "\n"
        << "CROWD_FILES=" << CROWD_FILES << "\n"
        << "MISSING_IN_SOME=" << MISSING_IN_SOME.size() << "\n"
        << "LOWER_CASE_IN_SOME=" << LOWER_CASE_IN_SOME.size() << "\n"
        << "FULL100_TRP_BYTES=" << full100 << "\n"
        << "DIR100_TRP_BYTES=" << dir100 << "\n"
        << "DIR1000_TRP_BYTES=" << dir1000 << "\n"
        << "DIR_STACK_BYTES=" << STACK_BYTES << "\n"
        << "SMALL_FILES_BYTES=" << files_bytes(small_images) << "\n"
        << "SMALL_LOADED_BYTES=" << symbol_bytes_loaded(small_images, all_rows()) << "\n"
        << "LARGE_FILES_BYTES=" << files_bytes(large_images) << "\n"
        << "LARGE_LOADED_BYTES=" << symbol_bytes_loaded(large_images, all_rows()) << "\n";
    return env ? 0 : 1;
}

// The inputs of --crowded: the small symbol files of --scale, the
// directories that differ from them only in what else they hold, and
// DIR100.TRP.
int write_crowded_inputs(const fs::path& out) {
    Random random(20261223);
    const SymbolLayout small{SCALE_SMALL_SYMBOLS, 1, 4, SCALE_MODULE_STRIDE, 64};
    fs::create_directories(out / "syms-50k");
    std::printf("writing the symbol files, %zu symbols each\n", SCALE_SMALL_SYMBOLS);
    const std::map<std::string, ModuleImage> images = write_symbol_files(out / "syms-50k", small, random);
    write_partial_directory(out / "syms-50k", out / "syms-some", 0);
    write_partial_directory(out / "syms-50k", out / "syms-crowded", CROWD_FILES);
    std::printf("writing DIR100.TRP\n");
    const AddressSpace space(images);
    const std::uint64_t dir100 = write_thread_file(out / "DIR100.TRP", SCALE_RECORDS, space, images, random);
    std::ofstream env(out / "crowded.env", std::ios::trunc);
    env << "SCALE_RECORDS=" << SCALE_RECORDS << "\n"
        << "SCALE_SMALL_SYMBOLS=" << SCALE_SMALL_SYMBOLS << "\n"
        << "CROWD_FILES=" << CROWD_FILES << "\n"
        << "MISSING_IN_SOME=" << MISSING_IN_SOME.size() << "\n"
        << "LOWER_CASE_IN_SOME=" << LOWER_CASE_IN_SOME.size() << "\n"
        << "DIR100_TRP_BYTES=" << dir100 << "\n"
        << "DIR_STACK_BYTES=" << STACK_BYTES << "\n";
    return env ? 0 : 1;
}

// The trap files of a batch: file k fails as file k % BATCH_SIGNATURE_COUNT
// does (its records drawn from the same seed), in a process of its own.
int write_batch_inputs(const fs::path& out, std::size_t file_count = BATCH_FILE_COUNT) {
    fs::create_directories(out / "symbols");
    fs::create_directories(out / "trp");
    Random random(20261223);
    std::printf("writing the symbol files, %zu symbols each, into %s\n", BATCH_SYMBOL_COUNT, (out / "symbols").c_str());
    const std::map<std::string, ModuleImage> images =
        write_symbol_files(out / "symbols", SymbolLayout{BATCH_SYMBOL_COUNT}, random);
    const AddressSpace space(images);
    const std::vector<std::uint32_t> rows = all_rows();
    std::printf("writing %zu trap files into %s\n", file_count, (out / "trp").c_str());
    std::uint64_t trap_bytes = 0;
    for (std::size_t k = 0; k < file_count; ++k) {
        Random fault(1000 + k % BATCH_SIGNATURE_COUNT);
        char name[32];
        std::snprintf(name, sizeof name,
                      file_count > 100'000 ? "crash-%06zu.trp"
                      : file_count > 1000  ? "crash-%05zu.trp"
                                           : "crash-%03zu.trp",
                      k);
        std::ofstream file(out / "trp" / name, std::ios::binary | std::ios::trunc);
        for (std::size_t r = 0; r < BATCH_RECORD_COUNT; ++r) {
            const std::uint32_t esp = 0x01000000 + static_cast<std::uint32_t>(r) * 0x00080000;
            // The first record is the failing one, a read through a null pointer.
            const std::size_t number = r == 0 ? 1 + k % BATCH_SIGNATURE_COUNT : 100 + r;
            RecordFields record = thread_record(number, space, images, rows, esp, BATCH_STACK_BYTES, fault);
            if (r == 0) record.exception->code = 0xC0000005;
            record.header.pid = 3000 + static_cast<std::uint32_t>(k);
            record.header.dump_time = {2027,
                                       static_cast<std::uint16_t>(1 + k % 12),
                                       1,
                                       static_cast<std::uint16_t>(1 + k % 28),
                                       static_cast<std::uint16_t>(k % 24),
                                       static_cast<std::uint16_t>(k % 60),
                                       7,
                                       static_cast<std::uint16_t>(k % 1000)};
            StackFiller filler(space, esp, BATCH_STACK_BYTES);
            record.stack_words = stack_of(record, filler, BATCH_STACK_BYTES / 4, fault);
            append(file, build_record(record));
        }
        trap_bytes += static_cast<std::uint64_t>(file.tellp());
    }
    const std::uint64_t symbol_files_size = files_bytes(images);
    std::ofstream env(out / "batch.env", std::ios::trunc);
    env << "BATCH_FILE_COUNT=" << file_count << "\n"
        << "BATCH_RECORD_COUNT=" << BATCH_RECORD_COUNT << "\n"
        << "BATCH_SIGNATURE_COUNT=" << BATCH_SIGNATURE_COUNT << "\n"
        << "BATCH_SYMBOL_COUNT=" << BATCH_SYMBOL_COUNT << "\n"
        << "BATCH_SYMBOL_FILE_COUNT=" << images.size() << "\n"
        << "BATCH_SYMBOL_FILES_BYTES=" << symbol_files_size << "\n"
        << "BATCH_SYMBOLS_LOADED_BYTES=" << symbol_bytes_loaded(images, rows) << "\n"
        << "BATCH_TRAP_BYTES=" << trap_bytes << "\n"
        << "BATCH_LARGEST_STACK_BYTES=" << BATCH_STACK_BYTES << "\n";
    return 0;
}

// The inputs of --symbol-store: the symbol files of SYMBOL_STORE_RELEASES releases,
// each built at its own minute with symbols of their own, and two batches of
// BATCH_FILE_COUNT trap files: trp-one/ all of the first release, trp-five/
// file k of release k % SYMBOL_STORE_RELEASES (its modules stamped as that
// release's files, its header naming the release).
constexpr std::size_t SYMBOL_STORE_RELEASES = 5;
constexpr std::size_t SYMBOL_STORE_SYMBOLS = 20'000;
constexpr std::uint16_t SYMBOL_STORE_FIRST_RELEASE = 0x1a;

int write_symbol_store_inputs(const fs::path& out) {
    fs::create_directories(out / "trp-one");
    fs::create_directories(out / "trp-five");
    fs::create_directories(out / "empty");
    std::vector<std::map<std::string, ModuleImage>> releases;
    std::vector<std::uint64_t> built;
    std::uint64_t symbol_bytes = 0;
    for (std::size_t r = 0; r < SYMBOL_STORE_RELEASES; ++r) {
        Random random(20261225 + r);
        // A day apart, so that no two releases share a minute.
        built.push_back(BUILD_TIME + r * 86400ull * 10'000'000ull);
        char name[32];
        std::snprintf(name, sizeof name, "symbols-%04x", static_cast<unsigned>(SYMBOL_STORE_FIRST_RELEASE + r));
        fs::create_directories(out / name);
        std::printf("writing release %zu's symbol files, %zu symbols each, into %s\n", r + 1, SYMBOL_STORE_SYMBOLS,
                    (out / name).c_str());
        releases.push_back(write_symbol_files(out / name, SymbolLayout{SYMBOL_STORE_SYMBOLS}, random, built.back()));
        symbol_bytes += files_bytes(releases.back());
    }
    const std::vector<std::uint32_t> rows = all_rows();
    std::uint64_t largest_loaded = 0;
    for (const auto& images : releases) largest_loaded = std::max(largest_loaded, symbol_bytes_loaded(images, rows));
    for (const char* batch : {"trp-one", "trp-five"}) {
        const bool five = std::string_view(batch) == "trp-five";
        std::printf("writing %zu trap files into %s\n", BATCH_FILE_COUNT, (out / batch).c_str());
        for (std::size_t k = 0; k < BATCH_FILE_COUNT; ++k) {
            const std::size_t r = five ? k % SYMBOL_STORE_RELEASES : 0;
            const AddressSpace space(releases[r]);
            Random fault(1000 + k % BATCH_SIGNATURE_COUNT);
            char name[32];
            std::snprintf(name, sizeof name, "crash-%03zu.trp", k);
            std::ofstream file(out / batch / name, std::ios::binary | std::ios::trunc);
            for (std::size_t n = 0; n < BATCH_RECORD_COUNT; ++n) {
                const std::uint32_t esp = 0x01000000 + static_cast<std::uint32_t>(n) * 0x00080000;
                const std::size_t number = n == 0 ? 1 + k % BATCH_SIGNATURE_COUNT : 100 + n;
                RecordFields record = thread_record(number, space, releases[r], rows, esp, BATCH_STACK_BYTES, fault);
                if (n == 0) record.exception->code = 0xC0000005;
                record.header.pid = 3000 + static_cast<std::uint32_t>(k);
                record.header.release = static_cast<std::uint16_t>(SYMBOL_STORE_FIRST_RELEASE + r);
                for (ModuleFields& module : record.modules) module.timestamp = built[r] + 5 * 10'000'000ull;
                StackFiller filler(space, esp, BATCH_STACK_BYTES);
                record.stack_words = stack_of(record, filler, BATCH_STACK_BYTES / 4, fault);
                append(file, build_record(record));
            }
        }
    }
    std::ofstream env(out / "symbol-store.env", std::ios::trunc);
    env << "STORE_RELEASE_COUNT=" << SYMBOL_STORE_RELEASES << "\n"
        << "STORE_FIRST_RELEASE=" << SYMBOL_STORE_FIRST_RELEASE << "\n"
        << "STORE_SYMBOL_COUNT=" << SYMBOL_STORE_SYMBOLS << "\n"
        << "STORE_FILE_COUNT=" << BATCH_FILE_COUNT << "\n"
        << "STORE_SYMBOL_FILES_BYTES=" << symbol_bytes << "\n"
        << "STORE_ONE_RELEASE_LOADED_BYTES=" << largest_loaded << "\n"
        << "STORE_LARGEST_STACK_BYTES=" << BATCH_STACK_BYTES << "\n";
    return env ? 0 : 1;
}

}  // namespace

// An export file (the format of qmxtrap --store STORE export) of a store of
// STORE_TRAP_COUNT small traps: 2 records each, a frame or two, over
// STORE_SIGNATURE_COUNT signatures (the most common ones the most traps),
// STORE_RELEASE_COUNT releases and STORE_DAY_COUNT days, received (added)
// an hour or so after their dump times, over the year, from one of
// STORE_SITE_COUNT sites (the source label of the trap's name). Imported,
// it is the store the query benchmarks run on. Its bytes are placeholders
// of 64 bytes, each trap's own, under their true SHA-256 and size: import
// checks every blob, and the queries never read them. The file ends with
// the end record import checks it whole by.
constexpr std::size_t STORE_TRAP_COUNT = 1'000'000;
constexpr std::size_t STORE_SIGNATURE_COUNT = 5'000;
constexpr std::size_t STORE_RELEASE_COUNT = 10;
constexpr std::size_t STORE_DAY_COUNT = 365;
constexpr std::size_t STORE_SITE_COUNT = 40;
constexpr std::size_t STORE_TRAP_BYTES = 64;

// Writes the lines of an export, hashed and counted for its end record.
class ExportLines {
public:
    explicit ExportLines(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
    // A line, without its line feed; `table` counts it as a row of that table.
    void line(std::string_view text, std::string_view table = {}) {
        line_.assign(text);
        line_ += '\n';
        if (!table.empty()) {
            ++end_.rows;
            if (table == "blobs") ++end_.blobs;
            if (table == "traps") ++end_.traps;
        }
        hash_.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line_.data()), line_.size()));
        out_ << line_;
    }
    bool finish() {
        end_.sha = hash_.hex_digest();
        out_ << qmx::store::end_line(end_) << '\n';
        out_.close();
        return static_cast<bool>(out_);
    }

private:
    std::ofstream out_;
    std::string line_;
    qmx::store::Sha256 hash_;
    qmx::store::ExportEnd end_;
};

// "2027-03-04T05:06:07Z" of seconds since 1970.
std::string utc_seconds_text(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&time, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}

int write_store_export(const fs::path& path, std::size_t traps) {
    ExportLines out(path);
    out.line(std::string(qmx::store::EXPORT_HEADER) + "\t" + qmx::store::EXPORT_VERSION);
    Random random(20261225);
    // The bytes and the received times draw from their own sequence: the
    // signatures, releases and days are the ones the store had before.
    Random noise(20261226);
    char signature_id[24];
    char line[1024];
    std::array<std::uint8_t, STORE_TRAP_BYTES> bytes{};
    std::string hex;
    constexpr std::int64_t YEAR_2027 = 1798761600;  // 2027-01-01T00:00:00Z
    for (std::size_t k = 0; k < traps; ++k) {
        // The trap's own bytes: its number, then noise.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = i < 8 ? static_cast<std::uint8_t>(k >> (8 * i)) : static_cast<std::uint8_t>(noise.next());
        }
        const std::string id = qmx::store::sha256_hex(bytes);
        hex.clear();
        for (const std::uint8_t byte : bytes) {
            static constexpr char DIGITS[] = "0123456789abcdef";
            hex += DIGITS[byte >> 4];
            hex += DIGITS[byte & 0xf];
        }
        // Signature s with weight about 1/(s+1): a long tail, as crashes have.
        const std::size_t draw = random.next() % 1'000'000;
        const std::size_t signature = (draw * draw / 1'000'000) * STORE_SIGNATURE_COUNT / 1'000'000;
        std::snprintf(signature_id, sizeof signature_id, "%016zx",
                      static_cast<std::size_t>(signature * 0x100000001b3ull + 7));
        const std::size_t release = 0x1a + (signature + k) % STORE_RELEASE_COUNT;
        const std::size_t day_index = random.next() % STORE_DAY_COUNT;
        const int month = 1 + static_cast<int>(day_index / 31) % 12;
        const int day = 1 + static_cast<int>(day_index % 28);
        char dump[32];
        std::snprintf(dump, sizeof dump, "2027-%02d-%02dT%02zu:%02zu:%02zu.%03zu", month, day, k % 24, k % 60,
                      (k / 60) % 60, k % 1000);
        std::tm dumped{};
        dumped.tm_year = 127;
        dumped.tm_mon = month - 1;
        dumped.tm_mday = day;
        dumped.tm_hour = static_cast<int>(k % 24);
        dumped.tm_min = static_cast<int>(k % 60);
        dumped.tm_sec = static_cast<int>((k / 60) % 60);
        const std::int64_t dump_seconds = static_cast<std::int64_t>(timegm(&dumped));
        const std::string received =
            utc_seconds_text(std::max(dump_seconds, YEAR_2027) + 3600 + static_cast<std::int64_t>(noise.next() % 7200));
        const std::string size = std::to_string(STORE_TRAP_BYTES);
        out.line("blobs\ts" + id + "\ti" + size + "\tstrap", "blobs");
        out.line("blob_chunks\ts" + id + "\ti0\tb" + hex, "blob_chunks");
        std::snprintf(line, sizeof line,
                      "traps\ts%s\ti%s\tscrash-%zu.trp\ts%s\ts%04zx\ti%zu\tsQMXSRV.EXE"
                      "\ts%s\tN\ts%s\ts%.10s\ti%zu\ti%zu\ti3221225477\tsread"
                      "\tsACCESS_VIOLATION_READ | QMXSQL!routine_%zu\ts%s"
                      "\ts0123456789abcdef\tsnull_pointer\tsend_of_file\ti0\ti2\tssymbols\tN\ts"
                      "\tsread-near-null\tslow\tslikely\tsread of 00000010 through eax",
                      id.c_str(), size.c_str(), k, received.c_str(), release, release, dump, dump, dump, 3000 + k,
                      4000 + k, signature, signature_id);
        out.line(line, "traps");
        std::snprintf(line, sizeof line, "trap_names\ts%s\tscrash-%zu.trp\tssite-%02zu\ts%s", id.c_str(), k,
                      k % STORE_SITE_COUNT, received.c_str());
        out.line(line, "trap_names");
        for (int record = 0; record < 2; ++record) {
            // Frames: the signature's routine, then a caller (frame_symbols keys 1 to 5,000 and 5,001).
            std::snprintf(line, sizeof line,
                          "trap_records\ts%s\ti%d\ts%04zx\ti%zu\ti%zu\t%s\tsACCESS_VIOLATION_READ | "
                          "QMXSQL!routine_%zu\tN\ts %zx+25 %x+10",
                          id.c_str(), record, release, 3000 + k, 4000 + k + record, record == 0 ? "i3221225477" : "N",
                          signature, signature + 1, static_cast<unsigned>(STORE_SIGNATURE_COUNT + 1));
            out.line(line, "trap_records");
        }
    }
    for (std::size_t signature = 0; signature <= STORE_SIGNATURE_COUNT; ++signature) {
        out.line(
            "frame_symbols\ti" + std::to_string(signature + 1) + "\tsQMXSQL\tsroutine_" + std::to_string(signature),
            "frame_symbols");
    }
    return out.finish() ? 0 : 1;
}

// The upload benchmark's inputs: the symbol files of the batch and one trap
// file of UPLOAD_STACK_BYTES of stack, an upload near the server's largest.
constexpr std::uint64_t UPLOAD_STACK_BYTES = 60ull * 1024 * 1024;

int write_upload_inputs(const fs::path& out) {
    fs::create_directories(out / "symbols");
    Random random(20261224);
    const std::map<std::string, ModuleImage> images =
        write_symbol_files(out / "symbols", SymbolLayout{BATCH_SYMBOL_COUNT}, random);
    const AddressSpace space(images);
    const std::uint64_t size = write_stack_file(out / "UPLOAD60.TRP", {}, UPLOAD_STACK_BYTES, space, images, random);
    std::ofstream env(out / "upload.env", std::ios::trunc);
    env << "UPLOAD_TRP_BYTES=" << size << "\n";
    return env ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--scale") return write_scale_inputs(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--batch") return write_batch_inputs(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--crowded") return write_crowded_inputs(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--symbol-store") return write_symbol_store_inputs(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--upload") return write_upload_inputs(argv[2]);
    // The add benchmark's 10,000 batch-sized trap files.
    if (argc == 3 && std::string_view(argv[1]) == "--store-add") return write_batch_inputs(argv[2], 10'000);
    // As many (up to 1,000,000), for the add's memory against the number of files.
    if (argc == 4 && std::string_view(argv[1]) == "--store-add") {
        const long long files = std::atoll(argv[3]);
        if (files <= 0 || files > 1'000'000) return 2;
        return write_batch_inputs(argv[2], static_cast<std::size_t>(files));
    }
    if (argc == 3 && std::string_view(argv[1]) == "--store-export")
        return write_store_export(argv[2], STORE_TRAP_COUNT);
    // The first TRAPS traps of that store alone.
    if (argc == 4 && std::string_view(argv[1]) == "--store-export") {
        const long long traps = std::atoll(argv[3]);
        if (traps <= 0 || static_cast<std::size_t>(traps) > STORE_TRAP_COUNT) return 2;
        return write_store_export(argv[2], static_cast<std::size_t>(traps));
    }
    if (argc != 2) {
        std::fprintf(
            stderr,
            "usage: make_bench_inputs [--scale | --crowded | --batch | --store-add | --symbol-store | --upload]"
            " <data directory>\n"
            "       make_bench_inputs --store-add <data directory> <files>\n"
            "       make_bench_inputs --store-export <file> [traps]\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "symbols");
    Random random(20261222);

    std::printf("writing the symbol files, %zu symbols each, into %s\n", SYMBOL_COUNT, (out / "symbols").c_str());
    const std::map<std::string, ModuleImage> images = write_symbol_files(out / "symbols", SymbolLayout{}, random);
    const AddressSpace space(images);

    std::printf("writing BENCH.TRP, MODULES.TRP, MODULES1.TRP, STACK.TRP, stack.bin and STACK64.TRP\n");
    const std::uint64_t bench_size = write_thread_file(out / "BENCH.TRP", RECORD_COUNT, space, images, random);
    const std::uint64_t modules_size = write_module_file(out / "MODULES.TRP", MODULE_RECORD_COUNT, images);
    const std::uint64_t modules1_size = write_module_file(out / "MODULES1.TRP", 1, images);
    const std::uint64_t stack_size =
        write_stack_file(out / "STACK.TRP", out / "stack.bin", BIG_STACK_BYTES, space, images, random);
    const std::uint64_t stack64_size =
        write_stack_file(out / "STACK64.TRP", {}, MEDIUM_STACK_BYTES, space, images, random);

    const std::uint64_t symbol_files_size = files_bytes(images);
    const std::uint64_t all_loaded = symbol_bytes_loaded(images, all_rows());

    std::ofstream env(out / "inputs.env", std::ios::trunc);
    env << "RECORD_COUNT=" << RECORD_COUNT << "\n"
        << "SYMBOL_COUNT=" << SYMBOL_COUNT << "\n"
        << "SYMBOL_FILE_COUNT=" << images.size() << "\n"
        << "SYMBOL_FILES_BYTES=" << symbol_files_size << "\n"
        << "FRAME_COUNT=" << FRAME_COUNT << "\n"
        << "BENCH_TRP_BYTES=" << bench_size << "\n"
        << "BENCH_SYMBOLS_LOADED_BYTES=" << all_loaded << "\n"
        << "BENCH_LARGEST_STACK_BYTES=" << STACK_BYTES << "\n"
        << "MODULES_RECORD_COUNT=" << MODULE_RECORD_COUNT << "\n"
        << "MODULES_TRP_BYTES=" << modules_size << "\n"
        << "MODULES1_TRP_BYTES=" << modules1_size << "\n"
        << "MODULES_SYMBOLS_LOADED_BYTES=" << all_loaded << "\n"
        << "MODULES_LARGEST_STACK_BYTES=4\n"
        << "STACK_TRP_BYTES=" << stack_size << "\n"
        << "STACK_SYMBOLS_LOADED_BYTES=" << symbol_bytes_loaded(images, STACK_FILE_ROWS) << "\n"
        << "STACK_LARGEST_STACK_BYTES=" << BIG_STACK_BYTES << "\n"
        << "STACK64_TRP_BYTES=" << stack64_size << "\n"
        << "STACK64_STACK_BYTES=" << MEDIUM_STACK_BYTES << "\n";
    return env ? 0 : 1;
}
