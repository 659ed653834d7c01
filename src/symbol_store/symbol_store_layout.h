// The layout of a store of symbol files, the same in a directory, behind an
// HTTP base URL and in the local cache of one:
//   <MODULE>.dbg/<KEY>/<MODULE>.dbg        KEY: the file's own time stamp,
//                                          UTC to the minute, YYYYMMDDTHHMMZ
//   <MODULE>.dbg/release-<R>/<MODULE>.dbg  R: the release, 4 hex digits
// MODULE is the module's name in upper case.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/symbol_store_files.h"
#include "trapfile/release_text.h"

namespace qmx {

// The key of a time stamp (a FILETIME as one number): "YYYYMMDDTHHMMZ";
// none for 0 and for stamps beyond the calendar.
std::optional<std::string> store_key(std::uint64_t stamp);


// A release given on the command line ("001a", "1A"): 1 to 4 hex digits, as
// the report prints them; none otherwise.
std::optional<std::string> parse_release(std::string_view text);

// The module's name as the store spells it (upper case); none for a name
// that cannot stand as one part of a path or URL: empty, longer than 64
// bytes, or holding anything but letters, digits, '_', '-', '$' and inner
// dots. Names from trap files pass through here, so that none reaches
// outside its store.
std::optional<std::string> store_module_name(std::string_view module_name);

// "<MODULE>.dbg/<folder>/<MODULE>.dbg", folder a key or "release-R", with
// forward slashes (for URLs; the file calls take them too).
std::string store_relative_path(std::string_view module, std::string_view folder);

// A path inside a local store or cache: the store's path and the relative one.
std::string store_path(std::string_view store, std::string_view relative);

// True for a store given as an http:// or https:// base URL.
bool is_http_store(std::string_view store);

// The store as it may be shown: a URL without a user name or password.
std::string shown_store(std::string_view store);

// The time stamp a symbol file begins with, from its first bytes; none when
// fewer than 8 bytes.
std::optional<std::uint64_t> symbol_file_stamp(std::span<const std::uint8_t> first_bytes);

// Why a symbol file (of `size` bytes, beginning with `first_bytes`) cannot
// stand under `key` (none: for a release, any stamp but 0 will do); empty
// when it can.
std::string stamp_problem(std::span<const std::uint8_t> first_bytes, std::uint64_t size,
                          const std::optional<std::string>& key);

// Why the symbol file open as `stream`, of `size` bytes, is no symbol table:
// its records must run whole from byte 8 to its last byte, as the tool
// writes them (bytes of another kind, a compressed file, do not); empty
// when they do.
std::string records_problem(std::FILE* stream, std::uint64_t size);

// Why the symbol file open as `stream` cannot stand under `key`: its stamp,
// then its records; empty when it can.
std::string symbol_file_problem(std::FILE* stream, std::uint64_t size, const std::optional<std::string>& key);

// What a fault of reaching an entry of a store or cache (`shown`: the
// directory as a message names it) comes to in a message.
std::string store_fault_text(const StoreFault& fault, std::string_view shown);

// Checks the entry `relative` of a store or cache like symbol_file_problem()
// after reaching it without following a link (symbol_store_files.h);
// `missing` is set when there is nothing there, `link` to the relative name
// of the link met on the way (else emptied).
std::string store_entry_problem(const StoreDirectory& directory, const std::string& relative,
                                const std::optional<std::string>& key, bool& missing, std::string& link);

}  // namespace qmx
