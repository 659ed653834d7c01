// The store's file calls with Win32. Directories get no mode of their own:
// a new directory inherits the permissions of its parent (under the user's
// profile, as the cache is, only the user's). Win32 has no calls relative to
// a directory's handle: the entries below a store's directory are reached by
// their paths, each name on the way checked first to be no reparse point
// (a symbolic link or a junction), the file opened without following one.
// Owners are not checked (see the header).
#include "platform/symbol_store_files.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_access.h"
#include "platform/windows/errors.h"
#include "platform/windows/win32.h"

namespace qmx {

namespace {

// The test for INVALID_FILE_ATTRIBUTES has to stay: that value has every bit set, so a missing
// path would otherwise pass as a directory.
bool names_directory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// `part` is the path below the store that the fault concerns, "" for the store's directory itself.
// Only Kind::error is given an errno value in `error`; the other kinds leave it 0.
StoreFault fault_of(StoreFault::Kind kind, std::string part, int error = 0) {
    return StoreFault{kind, std::move(part), error};
}

// The names of a relative path: none may be empty, "." or "..".
bool split_names(std::string_view relative, std::vector<std::string>& names) {
    std::size_t start = 0;
    // The test is <= so that an empty last name is still seen. "a/b" gives "a" and "b" and ends
    // with start at 4; "a/" comes round once more with start equal to the size 2, finds an empty
    // name and is refused, as "" is on the first pass.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view name = relative.substr(start, end - start);
        // Windows takes a backslash as a separator too: a name such as "a\.." would count here as
        // one name and take a folder past the check that each name gets.
        if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos) return false;
        names.emplace_back(name);
        start = end + 1;
    }
    // A true result means at least one name, which callers rely on when they take names.size() -
    // 1.
    return !names.empty();
}

// The first `count` names with "/" between them: 2 of {a, b, c} give "a/b", 0 give "". `count` may
// not exceed the number of names.
std::string joined(const std::vector<std::string>& names, std::size_t count) {
    std::string part;
    for (std::size_t i = 0; i < count; ++i) part += (i == 0 ? "" : "/") + names[i];
    return part;
}

// Turns a store-relative path into a Win32 one: "a/b" below "C:\store" becomes "C:\store\a\b". A
// directory that ends in a separator, such as "C:\", gets no second one. Nothing is checked here,
// so callers run check_parent or check_folders on the names.
std::string below(const StoreDirectory& directory, const std::string& relative) {
    std::string path = directory.path;
    if (!path.empty() && !is_separator(path.back())) path += '\\';
    for (const char c : relative) path += c == '/' ? '\\' : c;
    return path;
}

// A missing entry gets a kind of its own, so that callers can tell it from a failed call; anything
// else keeps its errno value. `error` has to be fetched before another Win32 call replaces it.
StoreFault missing_or_error(DWORD error, std::string part) {
    const int code = errno_of(error);
    return code == ENOENT ? fault_of(StoreFault::Kind::missing, std::move(part))
                          : fault_of(StoreFault::Kind::error, std::move(part), code);
}

// The store's own directory may be a link or a junction: only the names below it are refused for
// that.
StoreFault check_top(const StoreDirectory& directory) {
    const DWORD attributes = ::GetFileAttributesA(directory.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return missing_or_error(::GetLastError(), "");
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fault_of(StoreFault::Kind::file_for_folder, "");
    return {};
}

// Checks (and with `make`, makes) the folders of the first `count` names.
StoreFault check_folders(const StoreDirectory& directory, const std::vector<std::string>& names, std::size_t count,
                         bool make) {
    StoreFault fault = check_top(directory);
    // From the top down, so that a folder is looked at, or made, only once those above it have
    // passed. A fault of the top skips the loop and is returned as it is.
    for (std::size_t i = 0; i < count && fault.ok(); ++i) {
        const std::string part = joined(names, i + 1);
        const std::string path = below(directory, part);
        DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES && make) {
            // Another process may make the folder between the query and this call, so an existing
            // name is no failure. The attributes are asked again below, and whatever now has the
            // name goes through the same checks.
            if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return fault_of(StoreFault::Kind::error, part, errno_of(::GetLastError()));
            }
            attributes = ::GetFileAttributesA(path.c_str());
        }
        if (attributes == INVALID_FILE_ATTRIBUTES) return missing_or_error(::GetLastError(), part);
        // Tested before the directory bit, so that a symbolic link to a file is reported as a link
        // and not as a file in a folder's place.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fault_of(StoreFault::Kind::link, part);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fault_of(StoreFault::Kind::file_for_folder, part);
    }
    return fault;
}

// Checks the folders above the entry `relative`; its names in `names`.
StoreFault check_parent(const StoreDirectory& directory, std::string_view relative, std::vector<std::string>& names) {
    if (!split_names(relative, names)) return fault_of(StoreFault::Kind::error, std::string(relative), EINVAL);
    // The last name is left to the caller, as it may not exist yet. For "a/b/c" the folders "a"
    // and "a/b" are checked, for "c" only the store's directory.
    return check_folders(directory, names, names.size() - 1, false);
}

}  // namespace

// Makes each missing directory along the path, from the left, and returns 0 or an errno value. For
// "C:\a\b" the parts tried are "C:" (skipped), "C:\a" and "C:\a\b". Directories made before a
// failure stay.
int make_directories(std::string_view path, unsigned) {
    const std::string native(path);
    if (native.empty()) return ENOENT;
    for (std::size_t end = 1; end <= native.size(); ++end) {
        if (end != native.size() && !is_separator(native[end])) continue;
        // A doubled, leading or trailing separator ends no new name: "a\" makes "a" once.
        if (is_separator(native[end - 1])) continue;
        const std::string part = native.substr(0, end);
        if (part.size() == 2 && part[1] == ':') continue;  // a drive
        if (::CreateDirectoryA(part.c_str(), nullptr)) continue;
        const DWORD error = ::GetLastError();
        // Windows may answer access denied, not "already exists", for a directory that is there
        // but whose parent the user cannot write to. What the path names decides; `error` was
        // saved first because these queries can replace the last error.
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
            if (names_directory(part)) continue;
            if (::GetFileAttributesA(part.c_str()) != INVALID_FILE_ATTRIBUTES) return ENOTDIR;
        }
        return errno_of(error);
    }
    return 0;
}

bool is_directory(std::string_view path) { return names_directory(std::string(path)); }

StoreFault check_store_directory(const StoreDirectory& directory) { return check_top(directory); }

// Checks the folders, then the entry by its path, then the opened handle. On success the caller
// owns `stream`, and closing it closes the descriptor and the handle as well; on a fault, whatever
// was opened has been closed.
StoreEntry open_store_entry(const StoreDirectory& directory, std::string_view relative) {
    StoreEntry entry;
    std::vector<std::string> names;
    entry.fault = check_parent(directory, relative, names);
    if (!entry.fault.ok()) return entry;
    const std::string part(relative);
    const std::string path = below(directory, part);
    // Asked before opening to get the exact fault: without FILE_FLAG_BACKUP_SEMANTICS, opening a
    // folder would only say access denied.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        entry.fault = missing_or_error(::GetLastError(), part);
        return entry;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.fault = fault_of(StoreFault::Kind::link, part);
        return entry;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.fault = fault_of(StoreFault::Kind::folder_for_file, part);
        return entry;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never what it names.
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        entry.fault = missing_or_error(::GetLastError(), part);
        return entry;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &information)) {
        ::CloseHandle(file);
        entry.fault = fault_of(StoreFault::Kind::not_regular, part);
        return entry;
    }
    // The same test again, now on the handle: the name may have come to mean another file since
    // the query by path, while the handle stays with one file.
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        ::CloseHandle(file);
        entry.fault = fault_of((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                                   ? StoreFault::Kind::link
                                   : StoreFault::Kind::folder_for_file,
                               part);
        return entry;
    }
    // From here the descriptor owns the handle: _close ends both, and CloseHandle must not be
    // called as well.
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(file);
        entry.fault = fault_of(StoreFault::Kind::error, part, errno);
        return entry;
    }
    entry.stream = ::_fdopen(descriptor, "rb");
    if (entry.stream == nullptr) {
        // errno is read before _close, which may change it.
        entry.fault = fault_of(StoreFault::Kind::error, part, errno);
        ::_close(descriptor);
        return entry;
    }
    // Built as facts_of_descriptor builds it, so the two can be compared. The halves of the index
    // join as high * 2^32 + low: 1 and 2 give 4294967298.
    entry.facts.identity =
        FileIdentity{information.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    entry.facts.regular = true;
    entry.facts.link_count = information.nNumberOfLinks;
    entry.facts.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return entry;
}

StoreFault make_store_folders(const StoreDirectory& directory, std::string_view relative_folder, unsigned) {
    std::vector<std::string> names;
    if (!split_names(relative_folder, names)) {
        return fault_of(StoreFault::Kind::error, std::string(relative_folder), EINVAL);
    }
    // Here every name is a folder, so the last one is checked and made too.
    return check_folders(directory, names, names.size(), true);
}

StoreTemporary create_store_temporary(const StoreDirectory& directory, std::string_view relative) {
    StoreTemporary temporary;
    std::vector<std::string> names;
    temporary.fault = check_parent(directory, relative, names);
    if (!temporary.fault.ok()) return temporary;
    const std::string folder_part = joined(names, names.size() - 1);
    // The file is also registered for removal when the console ends the process, and stays so
    // until forget_on_signal gets the same path, spelled as in `temporary.path`.
    TemporaryFile made = create_temporary_beside(below(directory, std::string(relative)));
    if (!made.ok()) {
        temporary.fault = fault_of(StoreFault::Kind::error, folder_part, made.error);
        return temporary;
    }
    // Taken before made.path is moved from below. With no separator, npos + 1 is 0 and the whole
    // path is the name.
    const std::string made_name = made.path.substr(made.path.find_last_of("/\\") + 1);
    temporary.descriptor = made.descriptor;
    temporary.path = std::move(made.path);
    temporary.relative = folder_part.empty() ? made_name : folder_part + "/" + made_name;
    return temporary;
}

// The folders of both names are checked before anything moves. A failed move is reported under
// `to`, even when `from` is the cause. Without `replace` an existing `to` is an error and stays as
// it was.
StoreFault rename_store_entry(const StoreDirectory& directory, std::string_view from, std::string_view to,
                              bool replace) {
    std::vector<std::string> from_names;
    std::vector<std::string> to_names;
    StoreFault fault = check_parent(directory, from, from_names);
    if (fault.ok()) fault = check_parent(directory, to, to_names);
    if (!fault.ok()) return fault;
    const std::string source = below(directory, std::string(from));
    const std::string target = below(directory, std::string(to));
    const int error = replace ? rename_over(source, target) : rename_without_replacing(source, target);
    if (error != 0) return fault_of(StoreFault::Kind::error, std::string(to), error);
    return fault;
}

StoreFault link_store_entry(const StoreDirectory& directory, std::string_view existing, std::string_view name) {
    std::vector<std::string> existing_names;
    std::vector<std::string> new_names;
    StoreFault fault = check_parent(directory, existing, existing_names);
    if (fault.ok()) fault = check_parent(directory, name, new_names);
    if (!fault.ok()) return fault;
    const std::string source = below(directory, std::string(existing));
    const DWORD attributes = ::GetFileAttributesA(source.c_str());
    // Only a link is refused here. A missing source falls through to CreateHardLinkA, whose
    // failure is reported under the new name; that call also fails when the new name exists.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return fault_of(StoreFault::Kind::link, std::string(existing));
    }
    if (!::CreateHardLinkA(below(directory, std::string(name)).c_str(), source.c_str(), nullptr)) {
        return fault_of(StoreFault::Kind::error, std::string(name), errno_of(::GetLastError()));
    }
    return fault;
}

// Reports nothing: with a malformed path, or a link or missing folder on the way, nothing is
// removed. If the entry itself is a symbolic link, the link goes and its target stays.
void remove_store_entry(const StoreDirectory& directory, std::string_view relative) {
    std::vector<std::string> names;
    if (check_parent(directory, relative, names).ok()) remove_file(below(directory, std::string(relative)));
}

// Whole seconds since 1970, or nothing for a link, a folder or an entry that cannot be queried.
std::optional<std::int64_t> store_entry_modified_time(const StoreDirectory& directory, std::string_view relative) {
    std::vector<std::string> names;
    if (!check_parent(directory, relative, names).ok()) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(below(directory, std::string(relative)).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) return std::nullopt;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr std::uint64_t EPOCH_TICKS = 116444736000000000ull;  // 1 January 1970 in 100 ns since 1601
    // The subtraction below is unsigned and would wrap for a time before 1970, so such a time
    // counts as 0.
    if (ticks < EPOCH_TICKS) return 0;
    // There are 10000000 ticks in a second and the rest is dropped: 25000000 ticks past the epoch
    // give 2.
    return static_cast<std::int64_t>((ticks - EPOCH_TICKS) / 10000000ull);
}

}  // namespace qmx
