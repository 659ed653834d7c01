/*
 * Runs two commands over a store directory of symbol files, one that fills it and one that lists
 * it. Adding checks an input, derives its module and key, and places it first under the key and
 * then under release entries, which are linked to or copied from the key's entry. New content is
 * completed under a temporary name beside its target and then renamed, so a target name does not
 * show a half-written copy. Listing walks the module folders, judges what it finds there and
 * writes lines or one JSON document. Both commands scan their arguments first, write results to
 * standard output and refusals to standard error, and let a failed final flush decide the exit
 * status.
 */
#include "symbol_store/symbol_store_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/console_lines.h"
#include "json/json_writer.h"
#include "platform/directory_listing.h"
#include "platform/file_access.h"
#include "platform/file_closer.h"
#include "platform/output_file_calls.h"
#include "platform/path_splitter.h"
#include "platform/symbol_store_files.h"
#include "symbol_store/symbol_store_layout.h"

namespace qmx {

namespace {

// Directories of a store are made with the mode a new directory gets (less
// the umask), so that a web server may serve them.
constexpr unsigned STORE_DIRECTORY_MODE = 0777;
// 1 MiB, 1048576 bytes: the piece size for comparing and copying, so that memory use does not grow
// with the file.
constexpr std::size_t CHUNK = 1 << 20;

using File = std::unique_ptr<std::FILE, FileCloser>;

// Folds ASCII letters alone, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ignores case, so "QMXSYS.DBG" passes. The name must be longer than the 4 characters of the
// ending: ".dbg" alone is refused, since cutting the ending off would leave an empty module name.
bool ends_in_dbg(std::string_view name) {
    if (name.size() <= 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && lower(tail[1]) == 'd' && lower(tail[2]) == 'b' && lower(tail[3]) == 'g';
}

// Adds a separator only where the directory does not end in one; "in/" and "in" both give
// "in/A.dbg". An empty directory gives the bare name.
std::string joined_path(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/' || directory.back() == '\\') return directory + name;
    return directory + "/" + name;
}

// Splits the listing, whose names each end in a zero byte: ".", "..", "B.dbg" and "A.dbg" become
// {"A.dbg", "B.dbg"}. Sorting makes the order of additions and of listed files independent of the
// order in which the file system returns names.
std::vector<std::string> names_in(const DirectoryListing& listing) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < listing.names.size();) {
        const std::size_t end = listing.names.find('\0', at);
        // Text without a closing zero byte is not taken as a name, and the loop ends there.
        if (end == std::string::npos) break;
        std::string name = listing.names.substr(at, end - at);
        if (name != "." && name != "..") names.push_back(std::move(name));
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An entry of the store, open for reading.
struct OpenedEntry {
    // Owns the stream and closes it with the entry. Look at `fault` before using it or `facts`.
    File stream;
    OpenedFileFacts facts;
    StoreFault fault;
};

// Hands the stream over to the owning File at once, so that the early returns of the callers close
// it.
OpenedEntry open_entry(const StoreDirectory& store, const std::string& relative) {
    StoreEntry entry = open_store_entry(store, relative);
    return OpenedEntry{File(entry.stream), entry.facts, entry.fault};
}

// Cuts the last component: "A.dbg/K/A.dbg" gives "A.dbg/K". Without a slash the whole text comes
// back, because substr then takes everything.
std::string folder_of(const std::string& relative) { return relative.substr(0, relative.find_last_of('/')); }

// True when the two open files hold the same bytes; `unreadable` when one
// could not be read.
bool same_bytes(std::FILE* a, std::uint64_t a_size, std::FILE* b, std::uint64_t b_size, bool& unreadable) {
    unreadable = false;
    // Different sizes settle it without reading, and they let the loop below use one size for both
    // files.
    if (a_size != b_size) return false;
    std::vector<char> a_bytes(CHUNK);
    std::vector<char> b_bytes(CHUNK);
    for (std::uint64_t at = 0; at < a_size;) {
        // The last piece is what remains: 2500000 bytes are compared as 1048576, 1048576 and
        // 402848. Two empty files skip the loop and count as the same.
        const std::size_t piece = a_size - at < CHUNK ? static_cast<std::size_t>(a_size - at) : CHUNK;
        if (!read_file_at(a, at, a_bytes.data(), piece) || !read_file_at(b, at, b_bytes.data(), piece)) {
            // The result is false here too, so a caller has to look at `unreadable` before it
            // takes false to mean that the files differ.
            unreadable = true;
            return false;
        }
        if (std::memcmp(a_bytes.data(), b_bytes.data(), piece) != 0) return false;
        at += piece;
    }
    return true;
}

// Compares identities before bytes: a release entry that place() made as a hard link is the same
// file as the key's entry, and nothing needs to be read. As with same_bytes(), false means
// "different" only while `unreadable` is false.
bool same_file(const OpenedEntry& a, const OpenedEntry& b, bool& unreadable) {
    unreadable = false;
    if (a.facts.identity == b.facts.identity) return true;
    return same_bytes(a.stream.get(), a.facts.size, b.stream.get(), b.facts.size, unreadable);
}

// Copies `source` into a new temporary entry beside `target`; none with
// `error`.
std::optional<StoreTemporary> copy_beside(std::FILE* source, const StoreDirectory& store, const std::string& target,
                                          std::string& error) {
    // Made beside the target so that put_in_place() only has to rename it within one folder. On
    // success the caller gets an entry whose descriptor is already closed: only its names are
    // still of use, and the caller must put it in place or remove it.
    StoreTemporary temporary = create_store_temporary(store, target);
    if (!temporary.ok()) {
        error = "cannot write in " + store_path(store.path, folder_of(target)) + ": " +
                store_fault_text(temporary.fault, store.path);
        return std::nullopt;
    }
    // The bytes are binary: a translation of line ends would change the copy.
    set_line_ends(temporary.descriptor, LineEnds::as_written);
    std::vector<char> buffer(CHUNK);
    // The copy starts at the stream's current position, which the earlier checks and comparisons
    // may have moved.
    std::rewind(source);
    bool whole = true;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, CHUNK, source);
        std::size_t done = 0;
        while (done < got) {
            // A write may take fewer bytes than it is offered, so the rest is offered again; zero
            // or less counts as a failure.
            const long long put = write_descriptor(temporary.descriptor, buffer.data() + done, got - done);
            if (put <= 0) {
                whole = false;
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        // A short read means the end or an error, which ferror() tells apart below. A file of
        // exactly 1048576 bytes takes a second read that returns 0.
        if (!whole || got < CHUNK) break;
    }
    if (std::ferror(source) != 0) whole = false;
    // Closing can report a write that failed late, so its result decides as well whether the copy
    // is whole.
    if (close_descriptor(temporary.descriptor) != 0) whole = false;
    if (!whole) {
        remove_store_entry(store, temporary.relative);
        forget_on_signal(temporary.path);
        error = "cannot write " + store_path(store.path, target) + " whole";
        return std::nullopt;
    }
    return temporary;
}

// Puts the temporary entry in place: over an existing entry only with
// `force`.
StoreFault put_in_place(const StoreDirectory& store, const StoreTemporary& temporary, const std::string& target,
                        bool force) {
    // Leaves nothing under the temporary name either way: the rename takes it away, or the failed
    // entry is removed. forget_on_signal() comes last, after the rename or the removal, and
    // callers must not use the temporary afterwards.
    const StoreFault fault = rename_store_entry(store, temporary.relative, target, force);
    if (!fault.ok()) remove_store_entry(store, temporary.relative);
    forget_on_signal(temporary.path);
    return fault;
}

struct AddSettings {
    // Filled from the first operand after the scan, not by an option.
    std::string store;
    // What parse_release() made of the value; without --release it stays empty and add_file()
    // makes no release entry of its own.
    std::optional<std::string> release;
    bool force = false;
    std::optional<std::string> usage_problem;
};

// `already_there` is a success for which nothing was written; only `refused` comes with a problem
// text.
enum class Placed { added, already_there, refused };

// Puts the file (open as `source`, or a further name of the entry
// `key_entry`) at the entry `target`.
Placed place(const StoreDirectory& store, std::FILE* source, const std::optional<std::string>& key_entry,
             const std::string& target, bool force, std::string& problem) {
    // The key's file was compared with the source before; a further name is
    // compared here.
    if (key_entry) {
        // Open only within this block, so it is closed again before the rename below replaces the
        // target; Windows may refuse to replace a file that is open.
        const OpenedEntry there = open_entry(store, target);
        if (there.fault.ok()) {
            const OpenedEntry key = open_entry(store, *key_entry);
            // Starts as true when the key's entry itself cannot be opened. Otherwise same_file()
            // sets it anew, so after this test it covers both failures.
            bool unreadable = !key.fault.ok();
            if (!unreadable && same_file(key, there, unreadable)) return Placed::already_there;
            // Tested before `force`: a failed comparison does not show that the files differ, so
            // even --force replaces nothing here.
            if (unreadable) {
                problem = "cannot be compared with " + *key_entry;
                return Placed::refused;
            }
            if (!force) {
                problem = "a different file is already there (--force replaces it)";
                return Placed::refused;
            }
        } else if (there.fault.kind != StoreFault::Kind::missing) {
            // Only a missing entry leaves the way free. Any other fault, such as a folder in the
            // file's place, ends the attempt before anything is made.
            problem = store_fault_text(there.fault, store.path);
            return Placed::refused;
        }
    }
    const std::string folder = folder_of(target);
    // Has to come before the temporary entry, which is created in this same folder.
    if (const StoreFault fault = make_store_folders(store, folder, STORE_DIRECTORY_MODE); !fault.ok()) {
        problem = "cannot make " + store_path(store.path, folder) + ": " + store_fault_text(fault, store.path);
        return Placed::refused;
    }
    std::optional<StoreTemporary> temporary;
    if (key_entry) {
        // A hard link where the file system allows, else a copy.
        StoreTemporary name = create_store_temporary(store, target);
        // The temporary entry serves only to obtain an unused name. A hard link cannot be made
        // over an existing name, so the placeholder is closed and removed before the link takes
        // its name.
        if (name.ok()) {
            close_descriptor(name.descriptor);
            remove_store_entry(store, name.relative);
            if (link_store_entry(store, *key_entry, name.relative).ok()) {
                // From here a link and a copy are treated alike: put_in_place() needs only the
                // names, and the closed descriptor is not used again.
                temporary = std::move(name);
            } else {
                // The placeholder is already gone, so only its path is left to forget; the copy
                // below makes a temporary entry of its own.
                forget_on_signal(name.path);
            }
        }
    }
    // Reached for the key's own entry, which is always a copy of the input, and for a further name
    // that could not be linked.
    if (!temporary) {
        std::string error;
        // Declared outside the `if` because `from` borrows its stream, which must stay open until
        // copy_beside() is done.
        OpenedEntry key;
        std::FILE* from = source;
        if (from == nullptr) {
            key = open_entry(store, *key_entry);
            if (!key.fault.ok()) {
                problem = *key_entry + ": " + store_fault_text(key.fault, store.path);
                return Placed::refused;
            }
            from = key.stream.get();
        }
        temporary = copy_beside(from, store, target, error);
        if (!temporary) {
            problem = error;
            return Placed::refused;
        }
    }
    // The target may have appeared after the comparison. Without `force` the rename then fails
    // with EEXIST, which is told as a file put there meanwhile instead of as a bare system error.
    if (const StoreFault fault = put_in_place(store, *temporary, target, force); !fault.ok()) {
        problem = fault.kind == StoreFault::Kind::error && fault.error == EEXIST
                      ? "a different file was put there meanwhile"
                      : store_fault_text(fault, store.path);
        return Placed::refused;
    }
    return Placed::added;
}

// The release entries of the module that hold the file `old` (the file
// under a key that --force replaces): each was added for it.
std::vector<std::string> releases_holding(const StoreDirectory& store, const std::string& module,
                                          const OpenedEntry& old) {
    std::vector<std::string> releases;
    // A module folder that cannot be listed, for instance because there is none, gives an empty
    // list.
    const std::optional<DirectoryListing> folders = list_directory(store_path(store.path, module + ".dbg"));
    if (!folders) return releases;
    for (const std::string& folder : names_in(*folders)) {
        if (!folder.starts_with("release-")) continue;
        const std::string relative = store_relative_path(module, folder);
        const OpenedEntry entry = open_entry(store, relative);
        bool unreadable = false;
        // An entry that cannot be opened or compared is left out, so add_file() does not replace
        // it: only a proven match marks it as belonging to the old file.
        if (entry.fault.ok() && same_file(old, entry, unreadable)) releases.push_back(relative);
    }
    return releases;
}

// Adds one file; false when it was refused.
bool add_file(const Console& console, const AddSettings& settings, const std::string& path) {
    // Writes the reason to standard error and returns false, so that each check below can end the
    // function in one statement.
    const auto refuse = [&](const std::string& reason) {
        console.say(path + ": refused: " + reason);
        return false;
    };
    int code = 0;
    const std::optional<InputFile> input = open_input_file(path, code);
    if (!input) return refuse(error_text(code));
    const File stream(input->stream);
    if (!input->facts.regular || !input->size) return refuse("no regular file");
    // Zero-filled, and only as many bytes are read as the file has. The checks get a span of that
    // length, so the filling is not mistaken for file content.
    std::uint8_t first[8] = {};
    const std::size_t wanted = *input->size < 8 ? static_cast<std::size_t>(*input->size) : 8;
    if (wanted > 0 && !read_file_at(stream.get(), 0, first, wanted)) return refuse("cannot be read");
    if (const std::string problem =
            stamp_problem(std::span<const std::uint8_t>(first, wanted), *input->size, std::nullopt);
        !problem.empty()) {
        // stamp_problem() is asked without an expected key, since the key is only now being
        // derived. Its zero-stamp text is matched literally: changing that wording there would
        // make such files be reported as too short.
        return refuse(problem == "its time stamp is 0"
                          ? "stamped 0"
                          : "shorter than its time stamp (" + std::to_string(*input->size) + " bytes)");
    }
    // Checks the content beyond the stamp, before the store is touched: an input refused here
    // leaves no folder behind.
    if (const std::string problem = records_problem(stream.get(), *input->size); !problem.empty()) {
        return refuse(problem);
    }
    std::string_view base = split_path(path).file_name;
    const std::optional<std::string> module = store_module_name(base);
    if (!module) return refuse("its name cannot stand in a store");
    // Uses all 8 bytes and dereferences the stamp unchecked, so it has to stay behind the
    // stamp_problem() check above. The key comes from the file's content, the module from its
    // name.
    const std::optional<std::string> key = store_key(*symbol_file_stamp(std::span<const std::uint8_t>(first, 8)));
    if (!key) return refuse("its time stamp is no date");

    const StoreDirectory store{settings.store, false};
    const std::string key_relative = store_relative_path(*module, *key);
    std::string problem;
    Placed placed = Placed::refused;
    // The release entries that hold the file --force replaces under the key.
    std::vector<std::string> stale;
    {
        // The block closes this entry before place() renames the new file over it. place() makes
        // no comparison of its own for the key's entry, so the decision between keeping, refusing
        // and replacing is made here.
        const OpenedEntry there = open_entry(store, key_relative);
        if (there.fault.ok()) {
            bool unreadable = false;
            if (same_bytes(stream.get(), *input->size, there.stream.get(), there.facts.size, unreadable)) {
                // The same bytes need no rewriting, even with --force; `stale` then stays empty,
                // and only the entry asked for with --release is still looked at.
                placed = Placed::already_there;
            } else if (unreadable) {
                return refuse(key_relative + ": cannot be read");
            } else if (!settings.force) {
                return refuse("a different file is already there as " + key_relative + " (--force replaces it)");
            } else {
                // Collected while the old file is still open. Once the key holds the new file,
                // there would be nothing left to compare the release entries with.
                stale = releases_holding(store, *module, there);
            }
        } else if (there.fault.kind != StoreFault::Kind::missing) {
            return refuse(key_relative + ": " + store_fault_text(there.fault, settings.store));
        }
    }
    if (placed != Placed::already_there) {
        placed = place(store, stream.get(), std::nullopt, key_relative, settings.force, problem);
        if (placed == Placed::refused) return refuse(key_relative + ": " + problem);
    }
    // Grows by one part for each further entry and is written once: "added
    // QMXSYS.dbg/KEY/QMXSYS.dbg, added QMXSYS.dbg/release-001a/QMXSYS.dbg (FILE)".
    std::string line = (placed == Placed::added ? "added " : "already there: ") + key_relative;
    const auto placed_further = [&](const std::string& relative, bool force, const char* added) {
        // No source is passed: the content comes from the key's entry, which therefore has to be
        // in place before this is called.
        const Placed further = place(store, nullptr, key_relative, relative, force, problem);
        if (further == Placed::refused) {
            // The entries placed so far stay in the store, so they are reported on standard output
            // before the refusal goes to standard error. The file as a whole still counts as
            // refused.
            console.out.write(line + " (" + path + ")\n");
            return refuse(relative + ": " + problem);
        }
        line += std::string(further == Placed::added ? added : ", already there: ") + relative;
        return true;
    };
    if (settings.release) {
        const std::string release_relative = store_relative_path(*module, "release-" + *settings.release);
        // The release asked for is handled by the next line; left in the list, it would be placed
        // and reported a second time.
        std::erase(stale, release_relative);
        if (!placed_further(release_relative, settings.force, ", added ")) return false;
    }
    for (const std::string& relative : stale) {
        // Forced without asking the settings, because `stale` is filled only when --force was
        // given. Without this step these releases would go on holding the file that the key no
        // longer has.
        if (!placed_further(relative, true, ", replaced ")) return false;
    }
    console.out.write(line + " (" + path + ")\n");
    return true;
}

constexpr int USAGE_ERROR = 64;

const OptionRow<AddSettings> ADD_OPTIONS[] = {
    {{"--release", "", OptionValue::required, "R",
      "also as <MODULE>.dbg/release-R/<MODULE>.dbg, R the release as the report prints it (1 to 4 hex digits)",
      OPTION_SPACED},
     [](AddSettings& settings, std::string_view value) {
         // A value that does not parse leaves `release` empty, and the handler returns false with
         // the message in `usage_problem`.
         settings.release = parse_release(value);
         if (!settings.release) {
             settings.usage_problem = "invalid value \"" + std::string(value) +
                                      "\" for --release (1 to 4 hex digits, as the report prints it)";
         }
         return settings.release.has_value();
     }},
    {{"--force", "", OptionValue::none, "", "replace a different file already there", OPTION_SPACED},
     [](AddSettings& settings, std::string_view) {
         settings.force = true;
         return true;
     }},
};

struct ListSettings {
    bool json = false;
    std::optional<std::string> usage_problem;
};

const OptionRow<ListSettings> LIST_OPTIONS[] = {
    {{"--json", "", OptionValue::none, "", "one JSON document instead of the lines", OPTION_SPACED},
     [](ListSettings& settings, std::string_view) {
         settings.json = true;
         return true;
     }},
};

constexpr StatusRow ADD_STATUSES[] = {
    {0, "every file added, or there already"},
    {1, "a file refused or not written"},
    {USAGE_ERROR, "usage error"},
};

constexpr StatusRow LIST_STATUSES[] = {
    {0, "listed"},
    {1, "the store cannot be read"},
    {USAGE_ERROR, "usage error"},
};

std::string unknown_option(std::string_view argument) { return "unknown option " + std::string(argument); }

// Shared by both commands. Operands may stand between options, so "STORE --json" and "--json
// STORE" are read alike.
constexpr ScanRules SCAN_RULES{.operands = OperandPlace::anywhere,
                               .unknown_option = unknown_option,
                               .refused = nullptr,
                               .empty_value_invalid = false,
                               .missing_legacy_value_allowed = false};

// Builds the help's option list from the same rows the scan uses, so an option added to a table
// shows up in both.
template <class Options>
std::vector<OptionSection> sections_of(std::span<const OptionRow<Options>> rows) {
    std::vector<OptionInfo> options;
    for (const OptionRow<Options>& row : rows) options.push_back(row.option);
    return {{"Options:", options}};
}

// The usage on standard output, the problem on standard error.
int usage_error(const Console& console, const CommandInfo& command, const std::string& problem) {
    std::string usage;
    add_usage(usage, command.usage);
    console.out.write(usage);
    console.say(problem);
    // Returned from here so that a run can report the problem and end in one statement.
    return USAGE_ERROR;
}

// --help or --version: the answer, then 0 (1 when it was not written whole).
int answer(OutputStream& standard_output, const ScanResult& scanned, const CommandInfo& command,
           std::string_view version) {
    standard_output.write(scanned.help ? command_help_text(command) : std::string(version));
    // The flush shows whether the text really got out, for example to a full disk.
    return standard_output.flush() ? 0 : 1;
}

}  // namespace

// Built at the first call and kept for the rest of the process, so the reference may be held. The
// option and status lists are given as functions and are made when the help asks for them.
const CommandInfo& symbol_store_add_command() {
    static const CommandInfo command{
        "--symbol-store-add",
        "qmxtrap --symbol-store-add STORE [--release R] [--force] FILES-OR-DIRS...",
        "fill a store of symbol files",
        "Copies each symbol file (each *.dbg of a directory) into the store directory STORE as "
        "<MODULE>.dbg/<KEY>/<MODULE>.dbg, KEY its own time stamp in UTC to the minute (YYYYMMDDTHHMMZ). A "
        "different file already there is refused unless --force. Only as the first argument.",
        [] { return sections_of<AddSettings>(ADD_OPTIONS); },
        [] { return std::span<const StatusRow>(ADD_STATUSES); },
        "end of the options: every argument after it is the store or a file"};
    return command;
}

// Kept for the whole process, as the add command's row is.
const CommandInfo& symbol_store_list_command() {
    static const CommandInfo command{
        "--symbol-store-list",
        "qmxtrap --symbol-store-list STORE [--json]",
        "list a store of symbol files",
        "Lists the symbol files of the store directory STORE, one a line: module, key or release, size, and for a "
        "release the key of its file. Only as the first argument.",
        [] { return sections_of<ListSettings>(LIST_OPTIONS); },
        [] { return std::span<const StatusRow>(LIST_STATUSES); },
        "end of the options: the argument after it is the store"};
    return command;
}

int run_symbol_store_add(std::span<const std::string> arguments, OutputStream& standard_output,
                         OutputStream& standard_error, std::string_view version) {
    const Console console{standard_output, standard_error};
    const CommandInfo& command = symbol_store_add_command();
    AddSettings settings;
    // The scan starts at index 1 because the first argument is the command itself.
    const ScanResult scanned = scan_options(arguments, 1, SCAN_RULES, OptionGroup<AddSettings>{ADD_OPTIONS, settings});
    // Comes before the checks of problem and operands, so --help works without a store.
    if (scanned.help || scanned.version) return answer(standard_output, scanned, command, version);
    if (scanned.problem) return usage_error(console, command, *scanned.problem);
    if (!scanned.operands.empty()) settings.store = scanned.operands[0];
    // The first operand is the store, the rest are inputs: {S, a, b} gives {a, b}. Without
    // operands the offset must be 0, as stepping past the end would be undefined.
    const std::vector<std::string> inputs(scanned.operands.begin() + (scanned.operands.empty() ? 0 : 1),
                                          scanned.operands.end());
    if (settings.store.empty()) return usage_error(console, command, "no store given");
    if (is_http_store(settings.store)) {
        return usage_error(console, command, "a store is filled as a directory; serve that directory over HTTP");
    }
    if (inputs.empty()) return usage_error(console, command, "no symbol file given");
    // Made only after the usage checks, so a mistyped command leaves no directory behind. With no
    // store directory there is nothing to add to, so this failure ends the run.
    if (const int error = make_directories(settings.store, STORE_DIRECTORY_MODE); error != 0) {
        console.say("cannot make the store " + settings.store + ": " + error_text(error));
        return 1;
    }
    bool all = true;
    for (const std::string& input : inputs) {
        if (!is_directory(input)) {
            // A refusal clears `all` but does not end the loop: the remaining inputs are still
            // added. A file named directly is tried whatever its ending; the .dbg test applies
            // only to what a directory holds.
            all &= add_file(console, settings, input);
            continue;
        }
        const std::optional<DirectoryListing> listing = list_directory(input);
        if (!listing) {
            console.say(input + ": cannot be listed");
            all = false;
            continue;
        }
        bool any = false;
        for (const std::string& name : names_in(*listing)) {
            const std::string path = joined_path(input, name);
            // Directories are not descended into, not even one named like a module's folder, so
            // giving another store as input does not copy its files.
            if (!ends_in_dbg(name) || is_directory(path)) continue;
            // Set before the file is tried: a refused file has its own message and should not also
            // be told as "no .dbg file".
            any = true;
            all &= add_file(console, settings, path);
        }
        if (!any) {
            console.say(input + ": no .dbg file in it");
            all = false;
        }
    }
    // Added files stay in the store even if the report about them could not be written; the status
    // is still 1.
    if (!standard_output.flush()) return 1;
    return all ? 0 : 1;
}

namespace {

struct ListedFile {
    std::string module;  // "QMXSYS"
    std::string folder;  // the key, or "release-001a"; empty: the module's folder itself (a link)
    std::uint64_t size = 0;
    // Read from the file's content, not from the folder's name, which is how a misplaced file can
    // be noticed.
    std::string key;      // the key of its own stamp; empty when it has none
    std::string problem;  // why it does not belong (empty when it does)
};

// Walks two levels, module folders and then key or release folders, both in sorted order. Entries
// with a fault are listed with size 0 and a problem. A store that cannot be listed gives an empty
// result, the same as an empty store, so the caller checks for that first.
std::vector<ListedFile> list_store(const std::string& store_path_given) {
    std::vector<ListedFile> files;
    const StoreDirectory store{store_path_given, false};
    const std::optional<DirectoryListing> top = list_directory(store.path);
    if (!top) return files;
    for (const std::string& module_folder : names_in(*top)) {
        if (!ends_in_dbg(module_folder)) continue;
        // Cuts the 4 characters of the ending; ends_in_dbg() guarantees that at least one is left.
        // "QMXSYS.dbg" gives "QMXSYS".
        const std::string module = module_folder.substr(0, module_folder.size() - 4);
        const std::string module_path = joined_path(store.path, module_folder);
        // Tested before the folder is listed, as listing would follow the link. The empty folder
        // name marks this record for both output forms.
        if (kind_of_path(module_path) == PathKind::symbolic_link) {
            files.push_back({module, "", 0, {}, module_folder + " is a symbolic link, which is not followed"});
            continue;
        }
        const std::optional<DirectoryListing> folders = list_directory(module_path);
        // Whatever cannot be listed, such as a plain file with this ending, adds no record.
        if (!folders) continue;
        for (const std::string& folder : names_in(*folders)) {
            const std::string relative = module_folder + "/" + folder + "/" + module + ".dbg";
            ListedFile file{module, folder, 0, {}, {}};
            const OpenedEntry entry = open_entry(store, relative);
            if (entry.fault.kind == StoreFault::Kind::missing) continue;  // not a folder of the store's
            // The fault kinds are told apart before `facts` or the stream is used: these hold
            // something only when the entry was opened.
            if (entry.fault.kind == StoreFault::Kind::folder_for_file) {
                file.problem = "a directory";
            } else if (entry.fault.kind == StoreFault::Kind::file_for_folder) {
                file.problem = error_text(ENOTDIR);
            } else if (!entry.fault.ok()) {
                file.problem = store_fault_text(entry.fault, store.path);
            } else {
                file.size = entry.facts.size;
                std::uint8_t first[8] = {};
                // The stamp takes the first 8 bytes. For a shorter file, or a stamp that makes no
                // key, `key` stays empty and the release check below is skipped.
                if (file.size >= 8 && read_file_at(entry.stream.get(), 0, first, 8)) {
                    const std::optional<std::string> key = store_key(*symbol_file_stamp(first));
                    if (key) file.key = *key;
                }
                const bool release = folder.starts_with("release-");
                // A key folder's name is the key the file is expected to carry. A release name
                // says nothing about the stamp, so no key is expected there.
                file.problem = symbol_file_problem(entry.stream.get(), file.size,
                                                   release ? std::nullopt : std::optional<std::string>(folder));
                // A release holds the file added under its key, unless the
                // key's file was replaced without it.
                if (release && file.problem.empty() && !file.key.empty()) {
                    const OpenedEntry keyed = open_entry(store, store_relative_path(module, file.key));
                    bool unreadable = false;
                    // A key entry that cannot be opened is not held against the release.
                    // same_file() returns false both for a difference and for a failed read, so
                    // `unreadable` picks the message.
                    if (keyed.fault.ok() && !same_file(entry, keyed, unreadable)) {
                        file.problem = unreadable ? "cannot be compared with the file under its key"
                                                  : "not the file under its key " + file.key;
                    }
                }
            }
            files.push_back(std::move(file));
        }
    }
    return files;
}

}  // namespace

// Collects the whole list before it writes anything, then writes it in one of the two forms from
// the same records.
int run_symbol_store_list(std::span<const std::string> arguments, OutputStream& standard_output,
                          OutputStream& standard_error, std::string_view version) {
    const Console console{standard_output, standard_error};
    const CommandInfo& command = symbol_store_list_command();
    ListSettings settings;
    const ScanResult scanned =
        scan_options(arguments, 1, SCAN_RULES, OptionGroup<ListSettings>{LIST_OPTIONS, settings});
    if (scanned.help || scanned.version) return answer(standard_output, scanned, command, version);
    if (scanned.problem) return usage_error(console, command, *scanned.problem);
    if (scanned.operands.empty()) return usage_error(console, command, "no store given");
    if (scanned.operands.size() > 1) return usage_error(console, command, "one store at a time");
    const std::optional<std::string> store = scanned.operands[0];
    const bool json = settings.json;
    // Checked here because list_store() gives an unreadable store and an empty one the same empty
    // list.
    if (!is_directory(*store) || !list_directory(*store)) {
        console.say("cannot read the store " + *store);
        return 1;
    }
    const std::vector<ListedFile> files = list_store(*store);
    if (json) {
        // The same bytes on every platform, as every JSON document.
        if (const int descriptor = standard_output.descriptor(); descriptor >= 0) {
            set_line_ends(descriptor, LineEnds::as_written);
        }
        JsonWriter writer(standard_output);
        writer.begin_object();
        writer.key("store").string(*store);
        writer.key("files").begin_array();
        for (const ListedFile& file : files) {
            // One line for each file, so the document can also be read or compared by lines.
            writer.begin_object(JsonWriter::Layout::line);
            writer.key("module").string(file.module);
            writer.key("folder");
            // Empty texts of a record become null in the JSON, here and for the key and the
            // problem, so a reader can tell "none" from a value.
            if (file.folder.empty()) {
                writer.null();  // the module's folder itself
            } else {
                writer.string(file.folder);
            }
            writer.key("size").number(file.size);
            writer.key("key");
            if (file.key.empty()) {
                writer.null();
            } else {
                writer.string(file.key);
            }
            writer.key("problem");
            if (file.problem.empty()) {
                writer.null();
            } else {
                writer.string(file.problem);
            }
            writer.end_object();
        }
        writer.end_array();
        writer.end_object();
        writer.end_document();
    } else {
        for (const ListedFile& file : files) {
            // A module folder that is a link has neither folder name nor size to show, only its
            // problem.
            if (file.folder.empty()) {
                standard_output.write(file.module + ".dbg: " + file.problem + "\n");
                continue;
            }
            std::string line = file.module + ".dbg " + file.folder + " " + std::to_string(file.size) + " bytes";
            // The key is added only for a release, as a key folder already shows it: "QMXSYS.dbg
            // release-001a 4096 bytes (KEY)". A problem follows after a colon.
            if (file.folder.starts_with("release-") && !file.key.empty()) line += " (" + file.key + ")";
            if (!file.problem.empty()) line += ": " + file.problem;
            standard_output.write(line + "\n");
        }
    }
    // Problems of single files do not change the status: 0 means that the listing was written
    // whole.
    return standard_output.flush() ? 0 : 1;
}

}  // namespace qmx
