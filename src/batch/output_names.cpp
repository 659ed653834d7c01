#include "batch/output_names.h"

#include <unordered_map>
#include <unordered_set>

namespace qmx {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Names compare without regard to ASCII letter case, so that two outputs
// never meet on a file system that folds it.
std::string folded(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

}  // namespace

std::string output_base_name(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    std::string_view name = path.substr(start);
    if (name == "." || name == "..") name = {};
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return name.empty() ? std::string("input") : std::string(name);
}

std::vector<std::string> output_names(std::span<const std::string> inputs) {
    std::unordered_set<std::string> taken;
    for (const std::string_view reserved : RESERVED_OUTPUT_NAMES) taken.insert(folded(reserved));
    // The suffix to try next for a base name, so that many equal names take
    // their numbers in one pass.
    std::unordered_map<std::string, unsigned> next_suffix;
    std::vector<std::string> names;
    names.reserve(inputs.size());
    for (const std::string& input : inputs) {
        const std::string base = output_base_name(input);
        std::string name = base;
        if (taken.contains(folded(name))) {
            unsigned& suffix = next_suffix.try_emplace(folded(base), 2).first->second;
            do {
                name = base + "." + std::to_string(suffix++);
            } while (taken.contains(folded(name)));
        }
        taken.insert(folded(name));
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace qmx
