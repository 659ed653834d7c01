/*
 * Gathers files with equal signature text into groups in one pass, then puts the largest groups
 * first. A map leads from the signature to the group's index in the vector; the indices hold only
 * until the sort.
 */
#include "batch/signature_groups.h"

#include <algorithm>
#include <unordered_map>

#include "json/iso_time.h"

namespace qmx {

std::optional<std::string> failing_dump_time(const FileSummary& file) {
    if (!file.failing) return std::nullopt;
    return iso_calendar_time(file.failing->header.dump_time);
}

std::string readable_time(const std::string& iso_time) {
    std::string text = iso_time;
    // Only the first "T" is replaced; a text without one comes back unchanged.
    if (const std::size_t t = text.find('T'); t != std::string::npos) text[t] = ' ';
    return text;
}

std::vector<SignatureGroup> group_by_signature(std::span<const FileSummary> files) {
    std::vector<SignatureGroup> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for (const FileSummary& file : files) {
        // A duplicate is left out altogether, so its dump time and classification do not count
        // either.
        if (!file.signature || file.duplicate_of) continue;
        // groups.size() is the index the new group is about to get. An index stays valid when the
        // vector grows, where a pointer would not.
        const auto [found, inserted] = group_of.try_emplace(file.signature->signature, groups.size());
        if (inserted)
            groups.push_back(SignatureGroup{*file.signature, {}, std::nullopt, std::nullopt, std::nullopt, {}});
        SignatureGroup& group = groups[found->second];
        group.files.push_back(file.index);
        if (std::find(group.detail_ids.begin(), group.detail_ids.end(), file.signature->detail_id) ==
            group.detail_ids.end()) {
            group.detail_ids.push_back(file.signature->detail_id);
        }
        // Severity counts from high down: a smaller value is more severe.
        if (file.failing && file.failing->classification &&
            (!group.classification || file.failing->classification->severity < group.classification->severity)) {
            group.classification = file.failing->classification;
        }
        // ISO times of the years 1601 to 9999 sort as text in time order.
        if (const std::optional<std::string> time = failing_dump_time(file)) {
            // The first valid time sets both ends, and later ones only widen the span.
            if (!group.first_dump || *time < *group.first_dump) group.first_dump = time;
            if (!group.last_dump || *time > *group.last_dump) group.last_dump = time;
        }
    }
    // Groups were added in the order of their first file, and a stable sort keeps that among
    // equals: sizes 1, 3, 1 become 3, then the two ones as they stood.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SignatureGroup& a, const SignatureGroup& b) { return a.files.size() > b.files.size(); });
    return groups;
}

}  // namespace qmx
