// Address resolution against symbol files of 1,000 and of 1,000,000
// symbols: the cost per address must grow no more than logarithmically.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "symbols/address_resolution.h"
#include "symbols/relocation.h"
#include "symbols/symbol_loader.h"
#include "trap_builder.h"

namespace {

constexpr std::uint32_t BASE = 0x10000000;
constexpr std::uint32_t SPACING = 16;
// One pass of the timed loop resolves this many addresses, so the time per iteration covers 1,000
// lookups, not one.
constexpr std::size_t ADDRESS_COUNT = 1000;

// A module of `count` symbols, SPACING bytes apart, a new group every 64,
// relocated to BASE by its first symbol.
const qmx::ModuleTable& table_of(std::size_t count) {
    // The library may call a benchmark function several times while it settles the iteration
    // count, so each size is built once and kept. The map owns the tables through pointers, and a
    // returned reference stays valid when another size is added.
    static std::map<std::size_t, std::unique_ptr<qmx::ModuleTable>> tables;
    std::unique_ptr<qmx::ModuleTable>& table = tables[count];
    if (!table) {
        std::vector<qmx::testing::SymbolFields> symbols;
        symbols.reserve(count);
        // The anchor sits at offset 0, so placing it at BASE puts symbol i at BASE + 16 * i. It
        // shares group_0 with symbols 1 to 63.
        symbols.push_back({0, "anchor", "group_0"});
        for (std::size_t i = 1; i < count; ++i) {
            symbols.push_back({static_cast<std::uint32_t>(i * SPACING), "symbol_" + std::to_string(i),
                               "group_" + std::to_string(i / 64)});
        }
        table = std::make_unique<qmx::ModuleTable>();
        qmx::adopt_image(table->slots[1], qmx::testing::build_symbol_file(0, symbols));
        qmx::relocate_module(table->slots[1], "anchor", BASE);
    }
    return *table;
}

// Addresses inside the first 1,000 symbols, so that both files hold them.
std::vector<std::uint32_t> same_addresses() {
    std::vector<std::uint32_t> addresses;
    std::uint32_t spread = 1;
    for (std::size_t i = 0; i < ADDRESS_COUNT; ++i) {
        // A fixed seed and unsigned wraparound give the same addresses on every run. The first
        // step yields 1103527590; shifted right by 8 and reduced modulo 16000 it is offset 6654,
        // which is 14 bytes past symbol_415.
        spread = spread * 1103515245u + 12345u;
        addresses.push_back(BASE + (spread >> 8) % (1000 * SPACING));
    }
    return addresses;
}

// Addresses over the whole module.
std::vector<std::uint32_t> spread_addresses(std::size_t count) {
    std::vector<std::uint32_t> addresses;
    std::uint32_t spread = 7;
    for (std::size_t i = 0; i < ADDRESS_COUNT; ++i) {
        spread = spread * 1103515245u + 12345u;
        // The shift by 4 leaves 28 bits, about 268 million values, well above the 16,000,000 bytes
        // of the largest module. The 24 bits left by a shift of 8 would barely cover it and favour
        // the low offsets.
        addresses.push_back(BASE + static_cast<std::uint32_t>((spread >> 4) % (count * SPACING)));
    }
    return addresses;
}

void resolve_all(benchmark::State& state, const qmx::ModuleTable& table, const std::vector<std::uint32_t>& addresses) {
    std::string location;
    std::string alternative;
    for (auto _ : state) {
        for (std::uint32_t address : addresses) {
            // This call comes first because the next one takes the location it leaves.
            qmx::locate_address(table, address, location);
            const bool has_alternative = qmx::alternative_location(table, address, location, alternative);
            benchmark::DoNotOptimize(location.data());
            benchmark::DoNotOptimize(has_alternative);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}

void BM_SameAddresses(benchmark::State& state) {
    const qmx::ModuleTable& table = table_of(static_cast<std::size_t>(state.range(0)));
    resolve_all(state, table, same_addresses());
}

void BM_SpreadAddresses(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const qmx::ModuleTable& table = table_of(count);
    resolve_all(state, table, spread_addresses(count));
}

void BM_RelocateAgain(benchmark::State& state) {
    // Works on a copy, since relocating the shared table would move the symbols away from the
    // addresses the other benchmarks ask for.
    qmx::ModuleTable table = table_of(static_cast<std::size_t>(state.range(0)));
    std::uint32_t anchor = BASE;
    for (auto _ : state) {
        qmx::relocate_module(table.slots[1], "anchor", anchor);
        // A new anchor address each time keeps the relocations from repeating; the unsigned sum
        // wraps back to BASE after 65,536 steps.
        anchor += 0x10000;
        benchmark::DoNotOptimize(table.slots[1].base);
    }
}

}  // namespace

// A binary search takes about 10 steps for 1,000 symbols and 20 for 1,000,000, so logarithmic cost
// roughly doubles between the two sizes, while a linear scan would grow a thousandfold.
BENCHMARK(BM_SameAddresses)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_SpreadAddresses)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_RelocateAgain)->Arg(1000)->Arg(1000000);

BENCHMARK_MAIN();
