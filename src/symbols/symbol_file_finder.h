// Finding a symbol file by its path: the exact name first, then a name that
// differs from it in letter case alone, as on Windows.
#pragma once

#include <optional>
#include <string_view>

#include "platform/file_image.h"
#include "symbols/directory_listing_cache.h"
#include "symbols/symbol_image_source.h"

namespace qmx {

// Opens the file of exactly this path; when no such file exists, the file
// of its directory whose name differs in letter case alone. Without either,
// `failure` is the exact name's failure (or that of the other name's open,
// when that file could not be opened). Both are opened, and the directory
// listed, through the provider of `listings`. On the thread that owns
// `listings` alone.
std::optional<FoundSymbolFile> find_symbol_file(std::string_view path, DirectoryListingCache& listings,
                                                FileFailure& failure);

// The second half of find_symbol_file(), for a path whose exact open failed
// as missing (`failure`): the file whose name differs in letter case alone.
std::optional<FoundSymbolFile> find_case_variant_file(std::string_view path, DirectoryListingCache& listings,
                                                      FileFailure& failure);

}  // namespace qmx
