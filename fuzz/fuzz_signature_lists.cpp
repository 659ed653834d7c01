// libFuzzer target: the skip and prefix lists of the crash signature
// (--sig-skip FILE, --sig-prefix FILE; signature/signature_rules.h), read
// from their files as a run reads them, and their patterns matched with
// names.
//
// Input layout: the skip list's text, a NUL byte, the prefix list's text, a
// NUL byte, then names, one a line (frames as MODULE!symbol or symbols). A
// part that is missing is empty.
//
// Checks: lists that are refused name the file and a line of it that holds
// a pattern that cannot be matched in bounded time, or one too many of the
// patterns that search a name; lists that are taken hold trimmed patterns,
// none of them refused and at most MAX_SEARCHING_PATTERNS that search a
// name, the same as the rules from the same texts, with a rules id of 16 hex
// digits; every pattern matches a name made from its own text, and matches
// each name exactly when an independent reading of the wildcards does
// (reference_pattern.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference_pattern.h"
#include "scratch_files.h"
#include "signature/signature_rules.h"

namespace {

// The steps of the reference matcher one input may take.
constexpr std::size_t REFERENCE_BUDGET = std::size_t{1} << 22;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The part of the input before the next NUL byte, taken from `rest`.
std::string_view next_part(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

bool is_hex_id(std::string_view text) {
    if (text.size() != 16) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool trimmed_pattern(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    return !text.empty() && text.front() != '#' && text.find('\n') == std::string_view::npos && !blank(text.front()) &&
           !blank(text.back());
}

// "cannot use FILE, line N: ..." names a line of that list whose pattern is
// refused, or that holds one searching pattern too many.
void check_refused(const std::string& error, const std::string& skip_path, std::string_view skip_text,
                   const std::string& prefix_path, std::string_view prefix_text) {
    const bool of_skip = error.starts_with("cannot use " + skip_path + ", line ");
    const bool of_prefix = error.starts_with("cannot use " + prefix_path + ", line ");
    if (of_skip == of_prefix) std::abort();
    const std::string_view text = of_skip ? skip_text : prefix_text;
    const std::size_t at = ("cannot use " + (of_skip ? skip_path : prefix_path) + ", line ").size();
    std::size_t number = 0;
    std::size_t end = at;
    for (; end < error.size() && end < at + 9 && error[end] >= '0' && error[end] <= '9'; ++end) {
        number = number * 10 + static_cast<std::size_t>(error[end] - '0');
    }
    const std::vector<std::string_view> lines = lines_of(text);
    if (end == at || number == 0 || number > lines.size()) std::abort();
    if (error.find("more than " + std::to_string(qmx::MAX_SEARCHING_PATTERNS)) != std::string::npos) {
        // The lists hold that many patterns that search a name.
        const qmx::SignatureRules rules = qmx::signature_rules_from_text(skip_text, prefix_text);
        std::size_t searching = 0;
        for (const std::vector<qmx::NamePattern>* list : {&rules.skip, &rules.prefix}) {
            for (const qmx::NamePattern& pattern : *list) searching += pattern.searches_the_name() ? 1 : 0;
        }
        if (searching <= qmx::MAX_SEARCHING_PATTERNS) std::abort();
        return;
    }
    // The line's own pattern is refused (a byte-order mark before the first
    // line is no part of it).
    std::string_view line = lines[number - 1];
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (!qmx::NamePattern(std::string(line)).problem()) std::abort();
}

void check_patterns(const std::vector<qmx::NamePattern>& taken, const std::vector<qmx::NamePattern>& from_text,
                    std::size_t& searching) {
    if (taken.size() != from_text.size()) std::abort();
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const qmx::NamePattern& pattern = taken[i];
        if (pattern.text() != from_text[i].text()) std::abort();
        if (!trimmed_pattern(pattern.text()) || pattern.problem()) std::abort();
        if (pattern.searches_the_name()) ++searching;
        if (!pattern.matches(qmx::fuzz::witness_of(pattern.text()))) std::abort();
    }
}

// The pattern matches the name (as the signature matches a frame with it)
// exactly when the reference does.
void check_names(const std::vector<qmx::NamePattern>& patterns, const std::vector<std::string_view>& names,
                 std::size_t& budget) {
    for (const qmx::NamePattern& pattern : patterns) {
        for (const std::string_view name : names) {
            const std::size_t cost = qmx::fuzz::reference_cost(pattern.text(), name);
            if (cost > budget) return;
            budget -= cost;
            if (pattern.matches(name) != qmx::fuzz::reference_matches(pattern.text(), name)) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view skip_text = next_part(rest);
    const std::string_view prefix_text = next_part(rest);
    const std::vector<std::string_view> names = lines_of(rest);

    const std::filesystem::path& directory = qmx::fuzz::work_directory();
    const std::string skip_path = (directory / "skip.txt").string();
    const std::string prefix_path = (directory / "prefix.txt").string();
    if (!qmx::fuzz::write_file(skip_path, reinterpret_cast<const std::uint8_t*>(skip_text.data()), skip_text.size()) ||
        !qmx::fuzz::write_file(prefix_path, reinterpret_cast<const std::uint8_t*>(prefix_text.data()),
                               prefix_text.size())) {
        qmx::fuzz::say_input_skipped("fuzz_signature_lists", directory);
        return 0;
    }

    std::string error;
    const std::optional<qmx::SignatureRules> rules = qmx::load_signature_rules(skip_path, prefix_path, error);
    if (!rules) {
        check_refused(error, skip_path, skip_text, prefix_path, prefix_text);
        return 0;
    }
    if (rules->skip_source != skip_path || rules->prefix_source != prefix_path) std::abort();
    const qmx::SignatureRules from_text = qmx::signature_rules_from_text(skip_text, prefix_text);
    if (!is_hex_id(rules->rules_id) || rules->rules_id != from_text.rules_id) std::abort();
    std::size_t searching = 0;
    check_patterns(rules->skip, from_text.skip, searching);
    check_patterns(rules->prefix, from_text.prefix, searching);
    if (searching > qmx::MAX_SEARCHING_PATTERNS) std::abort();

    std::size_t budget = REFERENCE_BUDGET;
    check_names(rules->skip, names, budget);
    check_names(rules->prefix, names, budget);
    return 0;
}
