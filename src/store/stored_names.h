// The model's values as the store's rows hold them, and read back: the one
// place where a stored text becomes a severity, a certainty or a kind of
// access again. The texts are the model's own names (model/value_names.h),
// so that a row holds what the JSON report and the brief say.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/classification.h"
#include "model/record.h"
#include "store/trap_facts.h"

namespace qmx::store {

// Every severity, from the highest: "at least X" is X and those before it.
inline constexpr std::array<Severity, 4> SEVERITIES_FROM_HIGHEST{Severity::high, Severity::medium, Severity::low,
                                                                 Severity::none};

// None for a text that names no such value.
std::optional<Severity> severity_named(std::string_view text);
std::optional<RuleCertainty> rule_certainty_named(std::string_view text);
std::optional<AccessKind> access_kind_named(std::string_view text);

// A slot's symbol file state and the reason it is missing, as the store's
// rows and answers name them: "found", "missing", "other_stamp"; "no_file",
// "unreadable", "damaged".
std::string_view symbol_file_state_name(SymbolFileState state);
std::string_view missing_reason_name(MissingReason reason);
std::optional<SymbolFileState> symbol_file_state_named(std::string_view text);
std::optional<MissingReason> missing_reason_named(std::string_view text);

// A severity's name, or `absent` when there is none.
std::string severity_text(const std::optional<Severity>& severity, std::string_view absent);

}  // namespace qmx::store
