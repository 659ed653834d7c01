/*
 * Parses an input into a model, lets one or more weighted steps change it, and writes the result
 * back over the caller's buffer. The choices made here come from one Random built from the seed,
 * so the order of draws is part of the result. Each step gets a Mutation that refers to the shared
 * input, random source and address book, with its room worked out anew. When the model has nothing
 * to work on or yields nothing new, the byte-level mutator gets the buffer, still untouched.
 * Crossing over also parses, changes and serialises, but reports failure as 0.
 */
#include "structure_mutator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace qmx::fuzz {

namespace {

// One in BYTE_LEVEL_SHARE calls goes to the byte-level mutator whatever the
// input, so that what the model does not see is still mutated.
constexpr std::size_t BYTE_LEVEL_SHARE = 5;

// One call adds at most this many bytes: inputs grow in steps, and libFuzzer
// keeps the smaller of two inputs that reach the same features.
constexpr std::size_t GROWTH_LIMIT = 1024;

using MutationStep = bool (*)(Mutation&);

struct WeightedStep {
    MutationStep step;
    unsigned weight;
};

// The weights add up to 107. A roll of 30 passes 10, 6 and 10, leaves 4, and lands on
// mutate_module_entry with its weight of 12.
constexpr std::array<WeightedStep, 14> STEPS = {{
    {mutate_header, 10},
    {mutate_exception, 6},
    {mutate_context, 10},
    {mutate_module_entry, 12},
    {change_module_list, 6},
    {mutate_code, 8},
    {mutate_frame, 10},
    {change_frame_list, 7},
    {mutate_stack, 6},
    {change_records, 4},
    {mutate_element_bytes, 5},
    {mutate_symbol, 12},
    {change_symbol_list, 8},
    {change_symbol_files, 3},
}};

MutationStep pick_step(Random& random) {
    std::array<unsigned, STEPS.size()> weights{};
    for (std::size_t i = 0; i < STEPS.size(); ++i) weights[i] = STEPS[i].weight;
    return STEPS[random.weighted(weights)].step;
}

// An input that cannot be serialised counts as SIZE_MAX, so the limit check in mutate_input ends
// the steps before a room is computed from it.
std::size_t serialised_size(const FuzzInput& input) {
    const std::optional<Bytes> bytes = serialise_input(input);
    return bytes ? bytes->size() : SIZE_MAX;
}

bool worth_modelling(const FuzzInput& input) { return !input.trap.records.empty() || !input.symbol_files.empty(); }

// Writes nothing and returns 0 when the bytes are empty or too long; a long result is not cut, as
// that would break its framing.
std::size_t copy_out(const Bytes& bytes, std::uint8_t* out, std::size_t max_size) {
    if (bytes.empty() || bytes.size() > max_size) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

// Takes a share of the second input's elements into the first.
void cross_over(FuzzInput& into, const FuzzInput& from, Random& random) {
    std::vector<TrapRecord>& records = into.trap.records;
    const std::vector<TrapRecord>& other = from.trap.records;
    switch (random.below(5)) {
        case 0:
            // The first's trap file with the second's symbol files.
            into.symbol_files = from.symbol_files;
            return;
        case 1:
            if (!from.symbol_files.empty() && !into.symbol_files.empty()) {
                into.symbol_files[random.below(into.symbol_files.size())] =
                    from.symbol_files[random.below(from.symbol_files.size())];
            }
            return;
        case 2:
            if (!other.empty()) {
                const std::size_t at = records.empty() ? 0 : random.below(records.size());
                // The position is at most the last record's index, so the first input's last
                // record stays last and its tail still follows it.
                records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), other[random.below(other.size())]);
            }
            return;
        case 3:
            // One record's module entries from a record of the second.
            if (!records.empty() && !other.empty()) {
                TrapRecord& record = records[random.below(records.size())];
                record.modules = other[random.below(other.size())].modules;
                // The count in the header has to follow the new entries, or it would announce a
                // wrong number of them.
                set_u16(record.header, trap::MODULE_COUNT, static_cast<std::uint16_t>(record.modules.size()));
            }
            return;
        default:
            // One record's frames from a record of the second.
            if (!records.empty() && !other.empty()) {
                const TrapRecord& source = other[random.below(other.size())];
                TrapRecord& record = records[random.below(records.size())];
                record.frames = source.frames;
                record.terminated = source.terminated;
            }
            return;
    }
}

}  // namespace

std::size_t mutate_input(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                         const ByteMutator& mutate_bytes) {
    Random random(seed);
    if (random.one_in(BYTE_LEVEL_SHARE)) return mutate_bytes(data, size, max_size);
    FuzzInput input = parse_input(std::span<const std::uint8_t>(data, size));
    if (!worth_modelling(input)) return mutate_bytes(data, size, max_size);

    const AddressBook addresses(input);
    const std::size_t steps = random.one_in(3) ? 2 + random.below(3) : 1;
    bool changed = false;
    for (std::size_t i = 0; i < steps; ++i) {
        const std::size_t current = serialised_size(input);
        // The limit is measured from the original size, not from the previous step: if max_size
        // allows, 3000 bytes may reach 4024 in all, so a step that adds 500 leaves 524 for the
        // next.
        const std::size_t limit = std::min(max_size, size + GROWTH_LIMIT);
        if (current > limit) break;
        Mutation mutation{input, random, addresses, mutate_bytes, limit - current};
        // The step stands before the || so that it runs even when an earlier one has already
        // changed something.
        changed = pick_step(random)(mutation) || changed;
    }
    const std::optional<Bytes> bytes = serialise_input(input);
    // A step can report a change that leaves the same bytes, such as an element swapped with
    // itself, so the bytes are compared as well. The comparison works because data still holds the
    // original.
    if (!changed || !bytes || bytes->size() > max_size ||
        (bytes->size() == size && std::memcmp(bytes->data(), data, size) == 0)) {
        return mutate_bytes(data, size, max_size);
    }
    return copy_out(*bytes, data, max_size);
}

std::size_t cross_over_inputs(const std::uint8_t* first, std::size_t first_size, const std::uint8_t* second,
                              std::size_t second_size, std::uint8_t* out, std::size_t max_out_size, unsigned seed) {
    Random random(seed);
    FuzzInput into = parse_input(std::span<const std::uint8_t>(first, first_size));
    const FuzzInput from = parse_input(std::span<const std::uint8_t>(second, second_size));
    cross_over(into, from, random);
    const std::optional<Bytes> bytes = serialise_input(into);
    if (!bytes || bytes->size() > first_size + GROWTH_LIMIT) return 0;
    return copy_out(*bytes, out, max_out_size);
}

}  // namespace qmx::fuzz
