#include "symbols/symbol_file_finder.h"

#include <string>
#include <utility>

namespace qmx {

std::optional<FoundSymbolFile> find_symbol_file(std::string_view path, DirectoryListingCache& listings,
                                                FileFailure& failure) {
    if (auto found = listings.files().open(path, failure)) return found;
    if (!failure.missing) return std::nullopt;
    return find_case_variant_file(path, listings, failure);
}

std::optional<FoundSymbolFile> find_case_variant_file(std::string_view path, DirectoryListingCache& listings,
                                                      FileFailure& failure) {
    // A name the listing gave may have gone since; the listing is then asked
    // once more, and lists the directory again if it may have changed.
    bool previous_answer_failed = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<std::string> variant = listings.find_case_variant(path, previous_answer_failed);
        if (!variant) return std::nullopt;
        FileFailure variant_failure;
        if (auto found = listings.files().open(*variant, variant_failure)) return found;
        failure = variant_failure;
        if (!failure.missing) return std::nullopt;
        previous_answer_failed = true;
    }
    return std::nullopt;
}

}  // namespace qmx
