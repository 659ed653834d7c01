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
constexpr std::size_t CHUNK = 1 << 20;

using File = std::unique_ptr<std::FILE, FileCloser>;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_in_dbg(std::string_view name) {
    if (name.size() <= 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && lower(tail[1]) == 'd' && lower(tail[2]) == 'b' && lower(tail[3]) == 'g';
}

std::string joined_path(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/' || directory.back() == '\\') return directory + name;
    return directory + "/" + name;
}

std::vector<std::string> names_in(const DirectoryListing& listing) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < listing.names.size();) {
        const std::size_t end = listing.names.find('\0', at);
        if (end == std::string::npos) break;
        std::string name = listing.names.substr(at, end - at);
        if (name != "." && name != "..") names.push_back(std::move(name));
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True when the two files hold the same bytes; `error` says why one could
// not be read.
bool same_bytes(const std::string& first, const std::string& second, std::string& error) {
    int code = 0;
    const std::optional<InputFile> a = open_input_file(first, code);
    if (!a) {
        error = first + ": " + error_text(code);
        return false;
    }
    const File a_file(a->stream);
    const std::optional<InputFile> b = open_input_file(second, code);
    if (!b) {
        error = second + ": " + error_text(code);
        return false;
    }
    const File b_file(b->stream);
    if (a->size != b->size) return false;
    std::vector<char> a_bytes(CHUNK);
    std::vector<char> b_bytes(CHUNK);
    for (;;) {
        const std::size_t got_a = std::fread(a_bytes.data(), 1, CHUNK, a_file.get());
        const std::size_t got_b = std::fread(b_bytes.data(), 1, CHUNK, b_file.get());
        if (got_a != got_b || std::memcmp(a_bytes.data(), b_bytes.data(), got_a) != 0) return false;
        if (got_a < CHUNK) return std::ferror(a_file.get()) == 0 && std::ferror(b_file.get()) == 0;
    }
}

// Copies `source` into a new temporary file beside `target`; its path, or
// none with `error`.
std::optional<std::string> copy_beside(std::FILE* source, const std::string& target, std::string& error) {
    TemporaryFile temporary = create_temporary_beside(target);
    if (!temporary.ok()) {
        error = "cannot write in " + target + ": " + error_text(temporary.error);
        return std::nullopt;
    }
    set_line_ends(temporary.descriptor, LineEnds::as_written);
    std::vector<char> buffer(CHUNK);
    std::rewind(source);
    bool whole = true;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, CHUNK, source);
        std::size_t done = 0;
        while (done < got) {
            const long long put = write_descriptor(temporary.descriptor, buffer.data() + done, got - done);
            if (put <= 0) {
                whole = false;
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        if (!whole || got < CHUNK) break;
    }
    if (std::ferror(source) != 0) whole = false;
    if (close_descriptor(temporary.descriptor) != 0) whole = false;
    if (!whole) {
        remove_file(temporary.path);
        forget_on_signal(temporary.path);
        error = "cannot write " + target + " whole";
        return std::nullopt;
    }
    return temporary.path;
}

// Puts the temporary file in place: over an existing file only with
// `force`. Returns 0 or the error (EEXIST: something is there).
int put_in_place(const std::string& temporary, const std::string& target, bool force) {
    const int error = force ? rename_over(temporary, target) : rename_without_replacing(temporary, target);
    if (error != 0) remove_file(temporary);
    forget_on_signal(temporary);
    return error;
}

struct AddSettings {
    std::string store;
    std::optional<std::string> release;
    bool force = false;
    std::optional<std::string> usage_problem;
};

enum class Placed { added, already_there, refused };

// Puts the file (open as `source`, or, for the release, a further name of
// `key_file`) at `target`.
Placed place(std::FILE* source, const std::optional<std::string>& key_file, const std::string& target, bool force,
             std::string& problem) {
    // The key's file was compared with the source before; a release's
    // further name is compared here.
    if (key_file && path_exists(target)) {
        std::string error;
        if (same_bytes(*key_file, target, error)) return Placed::already_there;
        if (!error.empty()) {
            problem = error;
            return Placed::refused;
        }
        if (!force) {
            problem = "a different file is already there (--force replaces it)";
            return Placed::refused;
        }
    }
    const std::size_t slash = target.find_last_of('/');
    if (const int error = make_directories(target.substr(0, slash), STORE_DIRECTORY_MODE); error != 0) {
        problem = "cannot make " + target.substr(0, slash) + ": " + error_text(error);
        return Placed::refused;
    }
    std::optional<std::string> temporary;
    if (key_file) {
        // A hard link where the file system allows, else a copy.
        TemporaryFile name = create_temporary_beside(target);
        if (name.ok()) {
            close_descriptor(name.descriptor);
            remove_file(name.path);
            if (make_hard_link(*key_file, name.path) == 0) {
                temporary = name.path;
            } else {
                forget_on_signal(name.path);
            }
        }
    }
    if (!temporary) {
        std::string error;
        File copy_source;
        std::FILE* from = source;
        if (from == nullptr) {
            int code = 0;
            const std::optional<InputFile> input = open_input_file(*key_file, code);
            if (!input) {
                problem = *key_file + ": " + error_text(code);
                return Placed::refused;
            }
            copy_source.reset(input->stream);
            from = input->stream;
        }
        temporary = copy_beside(from, target, error);
        if (!temporary) {
            problem = error;
            return Placed::refused;
        }
    }
    if (const int error = put_in_place(*temporary, target, force); error != 0) {
        problem = error == EEXIST ? "a different file was put there meanwhile" : error_text(error);
        return Placed::refused;
    }
    return Placed::added;
}

// Adds one file; false when it was refused.
bool add_file(const Console& console, const AddSettings& settings, const std::string& path) {
    const auto refuse = [&](const std::string& reason) {
        console.say(path + ": refused: " + reason);
        return false;
    };
    int code = 0;
    const std::optional<InputFile> input = open_input_file(path, code);
    if (!input) return refuse(error_text(code));
    const File stream(input->stream);
    if (!input->facts.regular || !input->size) return refuse("no regular file");
    std::uint8_t first[8] = {};
    const std::size_t wanted = *input->size < 8 ? static_cast<std::size_t>(*input->size) : 8;
    if (wanted > 0 && !read_file_at(stream.get(), 0, first, wanted)) return refuse("cannot be read");
    if (const std::string problem =
            stamp_problem(std::span<const std::uint8_t>(first, wanted), *input->size, std::nullopt);
        !problem.empty()) {
        return refuse(problem == "its time stamp is 0"
                          ? "stamped 0"
                          : "shorter than its time stamp (" + std::to_string(*input->size) + " bytes)");
    }
    std::string_view base = split_path(path).file_name;
    const std::optional<std::string> module = store_module_name(base);
    if (!module) return refuse("its name cannot stand in a store");
    const std::optional<std::string> key = store_key(*symbol_file_stamp(std::span<const std::uint8_t>(first, 8)));
    if (!key) return refuse("its time stamp is no date");

    const std::string key_relative = store_relative_path(*module, *key);
    const std::string key_path = store_path(settings.store, key_relative);
    std::string problem;
    Placed placed = Placed::refused;
    if (path_exists(key_path)) {
        std::string error;
        if (same_bytes(path, key_path, error)) {
            placed = Placed::already_there;
        } else if (!error.empty()) {
            return refuse(error);
        } else if (!settings.force) {
            return refuse("a different file is already there as " + key_relative + " (--force replaces it)");
        }
    }
    if (placed != Placed::already_there) {
        placed = place(stream.get(), std::nullopt, key_path, settings.force, problem);
        if (placed == Placed::refused) return refuse(key_relative + ": " + problem);
    }
    std::string line = (placed == Placed::added ? "added " : "already there: ") + key_relative;
    if (settings.release) {
        const std::string release_relative = store_relative_path(*module, "release-" + *settings.release);
        const Placed release_placed =
            place(nullptr, key_path, store_path(settings.store, release_relative), settings.force, problem);
        if (release_placed == Placed::refused) {
            console.out.write(line + " (" + path + ")\n");
            return refuse(release_relative + ": " + problem);
        }
        line += std::string(release_placed == Placed::added ? ", added " : ", already there: ") + release_relative;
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

constexpr ScanRules SCAN_RULES{.operands = OperandPlace::anywhere,
                               .unknown_option = unknown_option,
                               .refused = nullptr,
                               .empty_value_invalid = false,
                               .missing_legacy_value_allowed = false};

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
    return USAGE_ERROR;
}

// --help or --version: the answer, then 0 (1 when it was not written whole).
int answer(OutputStream& standard_output, const ScanResult& scanned, const CommandInfo& command,
           std::string_view version) {
    standard_output.write(scanned.help ? command_help_text(command) : std::string(version));
    return standard_output.flush() ? 0 : 1;
}

}  // namespace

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
    const ScanResult scanned = scan_options(arguments, 1, SCAN_RULES, OptionGroup<AddSettings>{ADD_OPTIONS, settings});
    if (scanned.help || scanned.version) return answer(standard_output, scanned, command, version);
    if (scanned.problem) return usage_error(console, command, *scanned.problem);
    if (!scanned.operands.empty()) settings.store = scanned.operands[0];
    const std::vector<std::string> inputs(scanned.operands.begin() + (scanned.operands.empty() ? 0 : 1),
                                          scanned.operands.end());
    if (settings.store.empty()) return usage_error(console, command, "no store given");
    if (is_http_store(settings.store)) {
        return usage_error(console, command, "a store is filled as a directory; serve that directory over HTTP");
    }
    if (inputs.empty()) return usage_error(console, command, "no symbol file given");
    if (const int error = make_directories(settings.store, STORE_DIRECTORY_MODE); error != 0) {
        console.say("cannot make the store " + settings.store + ": " + error_text(error));
        return 1;
    }
    bool all = true;
    for (const std::string& input : inputs) {
        if (!is_directory(input)) {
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
            if (!ends_in_dbg(name) || is_directory(path)) continue;
            any = true;
            all &= add_file(console, settings, path);
        }
        if (!any) {
            console.say(input + ": no .dbg file in it");
            all = false;
        }
    }
    if (!standard_output.flush()) return 1;
    return all ? 0 : 1;
}

namespace {

struct ListedFile {
    std::string module;  // "QMXSYS"
    std::string folder;  // the key, or "release-001a"
    std::uint64_t size = 0;
    std::string key;      // the key of its own stamp; empty when it has none
    std::string problem;  // why it does not belong (empty when it does)
};

std::vector<ListedFile> list_store(const std::string& store) {
    std::vector<ListedFile> files;
    const std::optional<DirectoryListing> top = list_directory(store);
    if (!top) return files;
    for (const std::string& module_folder : names_in(*top)) {
        if (!ends_in_dbg(module_folder)) continue;
        const std::string module = module_folder.substr(0, module_folder.size() - 4);
        const std::string module_path = joined_path(store, module_folder);
        const std::optional<DirectoryListing> folders = list_directory(module_path);
        if (!folders) continue;
        for (const std::string& folder : names_in(*folders)) {
            const std::string path = joined_path(joined_path(module_path, folder), module + ".dbg");
            ListedFile file{module, folder, 0, {}, {}};
            int code = 0;
            if (is_directory(path)) {
                file.problem = "a directory";
            } else if (const std::optional<InputFile> input = open_input_file(path, code)) {
                const File stream(input->stream);
                file.size = input->size.value_or(0);
                std::uint8_t first[8] = {};
                if (file.size >= 8 && read_file_at(stream.get(), 0, first, 8)) {
                    const std::optional<std::string> key = store_key(*symbol_file_stamp(first));
                    if (key) file.key = *key;
                }
                const bool release = folder.starts_with("release-");
                file.problem = stamp_problem(std::span<const std::uint8_t>(first, file.size >= 8 ? 8 : 0), file.size,
                                             release ? std::nullopt : std::optional<std::string>(folder));
            } else if (code == ENOENT) {
                continue;  // not a folder of the store's
            } else {
                file.problem = error_text(code);
            }
            files.push_back(std::move(file));
        }
    }
    return files;
}

}  // namespace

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
    if (!is_directory(*store) || !list_directory(*store)) {
        console.say("cannot read the store " + *store);
        return 1;
    }
    const std::vector<ListedFile> files = list_store(*store);
    if (json) {
        JsonWriter writer(standard_output);
        writer.begin_object();
        writer.key("store").string(*store);
        writer.key("files").begin_array();
        for (const ListedFile& file : files) {
            writer.begin_object(JsonWriter::Layout::line);
            writer.key("module").string(file.module);
            writer.key("folder").string(file.folder);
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
            std::string line = file.module + ".dbg " + file.folder + " " + std::to_string(file.size) + " bytes";
            if (file.folder.starts_with("release-") && !file.key.empty()) line += " (" + file.key + ")";
            if (!file.problem.empty()) line += ": " + file.problem;
            standard_output.write(line + "\n");
        }
    }
    return standard_output.flush() ? 0 : 1;
}

}  // namespace qmx
