/*
 * Builds the prefix that symbol file names are appended to, and uses it to find the identities of
 * the files that output must not replace. The names come from the kept listing of the directory,
 * so the prefix must already end in its backslash when it is passed in.
 */
#include "driver/symbol_directory.h"

#include <algorithm>
#include <string_view>

#include "output/output_file.h"
#include "platform/file_access.h"
#include "platform/install_dir.h"

namespace qmx {

std::string set_up_symbol_directory(const std::string& symbol_path) {
    if (symbol_path.empty()) {
        std::string directory;
        rtk_process_setup(PROCESS_SETUP_VALUE);
        rtk_install_dir(directory);
        return directory + "\\BIN\\";
    }
    if (symbol_path.back() == '\\') return symbol_path;
    return symbol_path + "\\";
}

std::vector<FileIdentity> symbol_file_identities(const std::string& symbol_directory, DirectoryListingCache& listings) {
    std::vector<FileIdentity> identities;
    const std::string* const listed = listings.names(symbol_directory);
    if (listed == nullptr) return identities;
    std::string_view names = *listed;
    std::string path = symbol_directory;
    // The listing is one string with a zero byte between names; a last name without one is still
    // taken, since npos leaves nothing over.
    while (!names.empty()) {
        const std::size_t end = names.find('\0');
        const std::string_view name = names.substr(0, end);
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
        path.resize(symbol_directory.size());
        path.append(name);
        if (protected_name_refusal(path) != OutputRefusal::existing_symbol_file) continue;
        if (const std::optional<FileIdentity> identity = file_identity(path)) identities.push_back(*identity);
    }
    std::sort(identities.begin(), identities.end());
    return identities;
}

}  // namespace qmx
