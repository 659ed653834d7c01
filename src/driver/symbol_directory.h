// The directory prefix under which symbol files are opened.
#pragma once

#include <string>
#include <vector>

#include "platform/output_file_calls.h"
#include "symbols/directory_listing_cache.h"

namespace qmx {

// From the "-p" path: one backslash appended unless it ends in one. Without a
// path: the installation directory with "\BIN\" appended. Held whole, however
// long.
std::string set_up_symbol_directory(const std::string& symbol_path);

// The files of the directory that a run may load as symbol files (names
// ending in ".dbg" in any letter case), by identity, sorted: no output may
// replace them, whatever name reaches them. The directory is listed through
// `listings`, which keeps the listing for the run's loads.
std::vector<FileIdentity> symbol_file_identities(const std::string& symbol_directory, DirectoryListingCache& listings);

}  // namespace qmx
