/*
 * Turns enum values into the texts the store's rows hold, and such texts back into values. Each
 * reverse lookup runs the forward name function over a list of the enum's values and compares the
 * results, so no second table of texts has to be kept in step. A text that matches nothing gives
 * an empty optional, which callers must handle.
 */
#include "store/stored_names.h"

#include "model/value_names.h"

namespace qmx::store {

namespace {

// The match is exact, case included: "missing" gives SymbolFileState::missing, while "Missing" or
// "" gives none.
template <typename Value, std::size_t N>
std::optional<Value> named(std::string_view text, const std::array<Value, N>& values, std::string_view (*name)(Value)) {
    for (const Value value : values) {
        if (name(value) == text) return value;
    }
    return std::nullopt;
}

// A value left out of these lists can still be written as text but is never read back, so a new
// enumerator must be added here too.
constexpr std::array<RuleCertainty, 3> CERTAINTIES{RuleCertainty::certain, RuleCertainty::likely,
                                                   RuleCertainty::possible};
constexpr std::array<AccessKind, 4> ACCESS_KINDS{AccessKind::read, AccessKind::write, AccessKind::execute,
                                                 AccessKind::unknown};

constexpr std::array<SymbolFileState, 3> SYMBOL_FILE_STATES{SymbolFileState::found, SymbolFileState::missing,
                                                            SymbolFileState::other_stamp};
constexpr std::array<MissingReason, 3> MISSING_REASONS{MissingReason::no_file, MissingReason::unreadable,
                                                       MissingReason::damaged};

}  // namespace

std::string_view symbol_file_state_name(SymbolFileState state) {
    switch (state) {
        case SymbolFileState::found:
            return "found";
        case SymbolFileState::missing:
            return "missing";
        case SymbolFileState::other_stamp:
            return "other_stamp";
    }
    // Reached only for a value that is no enumerator; the switch has no default, so compilers can
    // warn of an unhandled one.
    return "found";
}

std::string_view missing_reason_name(MissingReason reason) {
    switch (reason) {
        case MissingReason::no_file:
            return "no_file";
        case MissingReason::unreadable:
            return "unreadable";
        case MissingReason::damaged:
            return "damaged";
    }
    return "no_file";
}

std::optional<SymbolFileState> symbol_file_state_named(std::string_view text) {
    return named(text, SYMBOL_FILE_STATES, &symbol_file_state_name);
}

std::optional<MissingReason> missing_reason_named(std::string_view text) {
    return named(text, MISSING_REASONS, &missing_reason_name);
}

// The text of Severity::none gives that value, not an empty optional.
std::optional<Severity> severity_named(std::string_view text) {
    return named(text, SEVERITIES_FROM_HIGHEST, &severity_name);
}

std::optional<RuleCertainty> rule_certainty_named(std::string_view text) {
    return named(text, CERTAINTIES, &rule_certainty_name);
}

std::optional<AccessKind> access_kind_named(std::string_view text) {
    return named(text, ACCESS_KINDS, &access_kind_name);
}

// `absent` stands only for an empty optional: Severity::none gives its own name. The result is a
// copy, so it may outlive `absent`.
std::string severity_text(const std::optional<Severity>& severity, std::string_view absent) {
    return std::string(severity ? severity_name(*severity) : absent);
}

}  // namespace qmx::store
