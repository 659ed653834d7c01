#include "signature/name_pattern.h"

namespace qmx {

// The classic wildcard walk: on a mismatch, go back to the last "*" and let
// it take one more character. Each "*" is resumed at most once per position
// of the name, so the walk ends after at most |name| x |pattern| steps.
bool NamePattern::matches(std::string_view name) const {
    const std::string_view pattern = text_;
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;  // the last "*" seen
    std::size_t resume = 0;                     // where the name goes on after it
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

}  // namespace qmx
