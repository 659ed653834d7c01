#include "store/stored_names.h"

#include "model/value_names.h"

namespace qmx::store {

namespace {

template <typename Value, std::size_t N>
std::optional<Value> named(std::string_view text, const std::array<Value, N>& values, std::string_view (*name)(Value)) {
    for (const Value value : values) {
        if (name(value) == text) return value;
    }
    return std::nullopt;
}

constexpr std::array<RuleCertainty, 3> CERTAINTIES{RuleCertainty::certain, RuleCertainty::likely,
                                                   RuleCertainty::possible};
constexpr std::array<AccessKind, 4> ACCESS_KINDS{AccessKind::read, AccessKind::write, AccessKind::execute,
                                                 AccessKind::unknown};

}  // namespace

std::optional<Severity> severity_named(std::string_view text) {
    return named(text, SEVERITIES_FROM_HIGHEST, &severity_name);
}

std::optional<RuleCertainty> rule_certainty_named(std::string_view text) {
    return named(text, CERTAINTIES, &rule_certainty_name);
}

std::optional<AccessKind> access_kind_named(std::string_view text) {
    return named(text, ACCESS_KINDS, &access_kind_name);
}

std::string severity_text(const std::optional<Severity>& severity, std::string_view absent) {
    return std::string(severity ? severity_name(*severity) : absent);
}

}  // namespace qmx::store
