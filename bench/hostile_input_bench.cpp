// Two costs of surviving hostile input, each against its baseline in the
// same run:
//
// - Signature wildcards: a 1 MiB skip list of long patterns against 40
//   frames of 64 KiB names (the walk of one record's signature), with the
//   bounded matcher; and, on a smaller list and names, the bounded matcher
//   against the classic walk (back to the last "*"), whose name x pattern
//   steps make the full size take hours.
// - Symbol images: a symbol file of 500,000 symbols (about 20 MiB) made into
//   an indexed image by mapping it (single runs) and by reading it into
//   memory (batches, where a file replaced in place must not end the run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/file_image.h"
#include "signature/name_pattern.h"
#include "symbols/symbol_image_source.h"
#include "trap_builder.h"

namespace {

// The walk before the bounded matcher: on a mismatch, back to the last "*".
bool classic_matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// `count` patterns "*aaa...ab*" of `length` bytes in all (none matches a name
// of a's only, and each nearly does everywhere), and 40 names of `name_length` a's.
struct Walk {
    std::vector<std::string> patterns;
    std::vector<std::string> names;
};

Walk walk_of(std::size_t list_bytes, std::size_t pattern_length, std::size_t name_length) {
    Walk walk;
    for (std::size_t done = 0; done + pattern_length <= list_bytes; done += pattern_length + 1) {
        walk.patterns.push_back("*" + std::string(pattern_length - 3, 'a') + "b*");
    }
    walk.names.assign(40, std::string(name_length, 'a'));
    return walk;
}

void BM_BoundedWalk(benchmark::State& state, std::size_t list_bytes, std::size_t pattern_length,
                    std::size_t name_length) {
    const Walk walk = walk_of(list_bytes, pattern_length, name_length);
    std::vector<qmx::NamePattern> patterns;
    for (const std::string& text : walk.patterns) patterns.emplace_back(text);
    for (auto _ : state) {
        std::size_t matched = 0;
        for (const std::string& name : walk.names) {
            for (const qmx::NamePattern& pattern : patterns) matched += pattern.matches(name) ? 1 : 0;
        }
        benchmark::DoNotOptimize(matched);
    }
    state.counters["patterns"] = static_cast<double>(patterns.size());
}

void BM_ClassicWalk(benchmark::State& state, std::size_t list_bytes, std::size_t pattern_length,
                    std::size_t name_length) {
    const Walk walk = walk_of(list_bytes, pattern_length, name_length);
    for (auto _ : state) {
        std::size_t matched = 0;
        for (const std::string& name : walk.names) {
            for (const std::string& pattern : walk.patterns) matched += classic_matches(pattern, name) ? 1 : 0;
        }
        benchmark::DoNotOptimize(matched);
    }
    state.counters["patterns"] = static_cast<double>(walk.patterns.size());
}

// The full size: 1 MiB of long patterns against 40 names of 64 KiB, with
// patterns of 64 KiB (16 of them) and of 8 KiB (127: as many patterns that
// search the name as a list may hold).
BENCHMARK_CAPTURE(BM_BoundedWalk, list_1MiB_of_64KiB_names_64KiB, 1 << 20, 65535, 65535)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoundedWalk, list_1MiB_of_8KiB_names_64KiB, 1 << 20, 8192, 65535)->Unit(benchmark::kMillisecond);
// Small enough for the classic walk: 4 patterns of 1 KiB against 40 names of 8 KiB.
BENCHMARK_CAPTURE(BM_BoundedWalk, list_4KiB_of_1KiB_names_8KiB, 4100, 1024, 8192)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ClassicWalk, list_4KiB_of_1KiB_names_8KiB, 4100, 1024, 8192)->Unit(benchmark::kMillisecond);

// A symbol file on disk, written once.
const std::string& symbol_file_path() {
    static const std::string path = [] {
        std::vector<qmx::testing::SymbolFields> symbols;
        symbols.reserve(500000);
        for (std::size_t i = 0; i < 500000; ++i) {
            symbols.push_back({static_cast<std::uint32_t>(i * 16), "symbol_name_of_some_length_" + std::to_string(i),
                               "group_" + std::to_string(i / 64)});
        }
        const qmx::testing::Bytes bytes = qmx::testing::build_symbol_file(0, symbols);
        const std::string name = "/tmp/qmxtrap-bench-" + std::to_string(::getpid()) + ".dbg";
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return name;
    }();
    return path;
}

void BM_SymbolImage(benchmark::State& state, qmx::ImageReading reading) {
    const qmx::SymbolImageSource& source = qmx::file_image_source(reading);
    for (auto _ : state) {
        qmx::FileFailure failure;
        std::optional<qmx::OpenFile> file = qmx::open_symbol_file(symbol_file_path(), failure);
        if (!file) {
            state.SkipWithError("cannot open the symbol file");
            break;
        }
        qmx::FoundSymbolFile found{symbol_file_path(), std::move(*file), std::nullopt};
        const qmx::ImageLoad load = source.load(found);
        benchmark::DoNotOptimize(load.image.get());
    }
}

BENCHMARK_CAPTURE(BM_SymbolImage, mapped, qmx::ImageReading::map)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SymbolImage, read_into_memory, qmx::ImageReading::read_into_memory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(symbol_file_path().c_str());
    return 0;
}
