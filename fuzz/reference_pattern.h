// An independent reading of the signature lists' wildcards (name_pattern.h),
// for the fuzz targets to compare the tool's matcher with: "*" any run of
// characters, "?" any one, every other character itself, the whole name.
// Dynamic programming over the pattern and the name, so it costs pattern
// length times name length steps: the targets call it within a budget. It is
// no code of the tool, and left out of the coverage, which would only count
// its branches as findings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::fuzz {

// The steps reference_matches() takes for a pattern and a name.
inline std::size_t reference_cost(std::string_view pattern, std::string_view name) {
    return (pattern.size() + 1) * (name.size() + 1);
}

__attribute__((no_sanitize("coverage"))) inline bool reference_matches(std::string_view pattern,
                                                                       std::string_view name) {
    // matched[j]: the pattern so far matches the first j characters of the name.
    std::vector<char> matched(name.size() + 1, 0);
    matched[0] = 1;
    for (const char p : pattern) {
        if (p == '*') {
            for (std::size_t j = 1; j <= name.size(); ++j) matched[j] = matched[j] || matched[j - 1];
            continue;
        }
        for (std::size_t j = name.size(); j > 0; --j) matched[j] = matched[j - 1] && (p == '?' || p == name[j - 1]);
        matched[0] = 0;
    }
    return matched[name.size()] != 0;
}

// A name the pattern must match: its text with every "*" standing for no
// character and every "?" for one.
__attribute__((no_sanitize("coverage"))) inline std::string witness_of(std::string_view pattern) {
    std::string name;
    for (const char p : pattern) {
        if (p != '*') name += p == '?' ? 'Q' : p;
    }
    return name;
}

}  // namespace qmx::fuzz
