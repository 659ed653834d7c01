// The store's file calls with POSIX: the entries below a store's directory
// by openat() and its kin, each name opened with O_NOFOLLOW under the
// handle of the folder above it.
#include "platform/symbol_store_files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file_access.h"

namespace qmx {

// Reaches entries below a store's directory by opening that directory, then walking down one name
// at a time from handle to handle, so that a symbolic link among the folders is refused instead of
// followed. The entry calls split a relative path, open the folder that holds its last name, and
// then act on that name through the folder's handle. Results come back as a fault that stays
// default-constructed on success. A temporary file is the exception: it is made by path and then
// compared with the entry seen through the handle. The two path-based calls at the top follow
// links.
int make_directories(std::string_view path, unsigned mode) {
    const std::string native = native_path(path);
    if (native.empty()) return ENOENT;
    // Each prefix that ends before a separator, then the whole path.
    for (std::size_t end = 1; end <= native.size(); ++end) {
        if (end != native.size() && native[end] != '/') continue;
        // For "/a//b/" the prefixes made are "/a" and "/a//b"; the root, the doubled separator and
        // the trailing one are skipped here.
        if (native[end - 1] == '/') continue;  // "//" or a trailing separator
        const std::string part = native.substr(0, end);
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) == 0) continue;
        // Saved now because stat() below may overwrite errno, and the mkdir() error is the one to
        // return when stat() fails.
        const int error = errno;
        struct stat facts {};
        // mkdir() may answer EACCES or EROFS for a folder that is already there, for instance on a
        // read-only mount, so these count as failures only when no directory is found at that
        // path.
        if (error == EEXIST || error == EACCES || error == EROFS) {
            if (::stat(part.c_str(), &facts) == 0) {
                if (S_ISDIR(facts.st_mode)) continue;
                return ENOTDIR;
            }
        }
        return error;
    }
    return 0;
}

// Follows links, so a link to a directory counts as one; a stat() that fails for whatever reason
// gives false.
bool is_directory(std::string_view path) {
    struct stat facts {};
    return ::stat(native_path(path).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

namespace {

// A descriptor closed with the object.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    // Closes the descriptor held before taking the other. The walk in open_folder() relies on
    // this: assigning the child folder closes its parent. The self-assignment test keeps an object
    // from closing its own descriptor.
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            descriptor_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    bool ok() const { return descriptor_ >= 0; }
    // Gives up ownership without closing; from here on the receiver must close the descriptor.
    int release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void reset() {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_ = -1;
};

StoreFault fault_of(StoreFault::Kind kind, std::string part, int error = 0) {
    return StoreFault{kind, std::move(part), error};
}

// Owned by the effective user and not writable by group or others. Reading by others is allowed:
// mode 0755 passes, 0775 does not.
bool is_private(const struct stat& facts) {
    return facts.st_uid == ::geteuid() && (facts.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The names of a relative path: none may be empty, "." or "..".
bool split_names(std::string_view relative, std::vector<std::string>& names) {
    std::size_t start = 0;
    // The test is <= so that a trailing separator is seen as an empty last name: for "a/" the
    // second round starts at 2, the size, finds "" and refuses the path. An empty path is refused
    // the same way in the first round.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view name = relative.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        names.emplace_back(name);
        start = end + 1;
    }
    return !names.empty();
}

// The first `count` names as a relative path, for naming the place of a fault: {"a", "b", "c"}
// with 2 gives "a/b".
std::string joined(const std::vector<std::string>& names, std::size_t count) {
    std::string part;
    for (std::size_t i = 0; i < count; ++i) part += (i == 0 ? "" : "/") + names[i];
    return part;
}

// What stands at `name` below `folder`, when opening it failed with `error`.
StoreFault fault_at(int folder, const std::string& name, int error, std::string part) {
    struct stat facts {};
    if (::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(facts.st_mode)) return fault_of(StoreFault::Kind::link, std::move(part));
        if (error == ENOTDIR && !S_ISDIR(facts.st_mode)) {
            return fault_of(StoreFault::Kind::file_for_folder, std::move(part));
        }
    }
    if (error == ENOENT) return fault_of(StoreFault::Kind::missing, std::move(part));
    return fault_of(StoreFault::Kind::error, std::move(part), error);
}

// The directory itself, opened as given.
Descriptor open_top(const StoreDirectory& directory, StoreFault& fault) {
    // No O_NOFOLLOW here: the store's own path may lead through links, and only the names below it
    // are held to the stricter rule.
    Descriptor top(::open(native_path(directory.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.ok()) {
        const int error = errno;
        fault = error == ENOENT    ? fault_of(StoreFault::Kind::missing, "")
                : error == ENOTDIR ? fault_of(StoreFault::Kind::file_for_folder, "")
                                   : fault_of(StoreFault::Kind::error, "", error);
        return top;
    }
    struct stat facts {};
    // Checked on the opened handle, so the answer is about the folder that will be used, whatever
    // its path names later. Facts that cannot be read count as not private.
    if (directory.private_to_user && (::fstat(top.get(), &facts) != 0 || !is_private(facts))) {
        fault = fault_of(StoreFault::Kind::not_private, "");
        top.reset();
    }
    return top;
}

// The folder of the first `count` names below the directory; with `make`,
// missing folders are made with `mode`.
Descriptor open_folder(const StoreDirectory& directory, const std::vector<std::string>& names, std::size_t count,
                       bool make, unsigned mode, StoreFault& fault) {
    Descriptor folder = open_top(directory, fault);
    for (std::size_t i = 0; i < count && folder.ok(); ++i) {
        const char* name = names[i].c_str();
        constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Descriptor next(::openat(folder.get(), name, FLAGS));
        if (!next.ok() && errno == ENOENT && make) {
            // EEXIST is no failure: something else made the name since the first open. The second
            // open, with the same flags, decides whether it is a real folder or a link or file to
            // refuse.
            if (::mkdirat(folder.get(), name, static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
                fault = fault_of(StoreFault::Kind::error, joined(names, i + 1), errno);
                return Descriptor();
            }
            next = Descriptor(::openat(folder.get(), name, FLAGS));
        }
        if (!next.ok()) {
            fault = fault_at(folder.get(), names[i], errno, joined(names, i + 1));
            return Descriptor();
        }
        struct stat facts {};
        // Applied at each level, to folders just made as well: one that others can write to would
        // let them exchange what lies below it. With `make`, a `mode` and umask that leave group
        // or other write bits end here with not_private.
        if (directory.private_to_user && (::fstat(next.get(), &facts) != 0 || !is_private(facts))) {
            fault = fault_of(StoreFault::Kind::not_private, joined(names, i + 1));
            return Descriptor();
        }
        folder = std::move(next);
    }
    return folder;
}

// The folder that holds the entry `relative`, and the entry's own name.
Descriptor open_parent(const StoreDirectory& directory, std::string_view relative, std::string& name,
                       StoreFault& fault) {
    std::vector<std::string> names;
    if (!split_names(relative, names)) {
        fault = fault_of(StoreFault::Kind::error, std::string(relative), EINVAL);
        return Descriptor();
    }
    name = names.back();
    return open_folder(directory, names, names.size() - 1, false, 0, fault);
}

}  // namespace

// The handle is closed as soon as open_top() returns; only the fault is of interest.
StoreFault check_store_directory(const StoreDirectory& directory) {
    StoreFault fault;
    open_top(directory, fault);
    return fault;
}

// Opens a regular file for reading. The entry is examined twice, by name before the open and by
// descriptor after it, since the name may change hands in between. On success the stream holds the
// descriptor, and the facts are those of the file actually opened.
StoreEntry open_store_entry(const StoreDirectory& directory, std::string_view relative) {
    StoreEntry entry;
    std::string name;
    const Descriptor folder = open_parent(directory, relative, name, entry.fault);
    if (!folder.ok()) return entry;
    const std::string part(relative);
    // What stands there is known before it is opened: a FIFO or a device is
    // never opened.
    struct stat facts {};
    if (::fstatat(folder.get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.fault = errno == ENOENT ? fault_of(StoreFault::Kind::missing, part)
                                      : fault_of(StoreFault::Kind::error, part, errno);
        return entry;
    }
    if (S_ISLNK(facts.st_mode)) {
        entry.fault = fault_of(StoreFault::Kind::link, part);
        return entry;
    }
    if (S_ISDIR(facts.st_mode)) {
        entry.fault = fault_of(StoreFault::Kind::folder_for_file, part);
        return entry;
    }
    if (!S_ISREG(facts.st_mode)) {
        entry.fault = fault_of(StoreFault::Kind::not_regular, part);
        return entry;
    }
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the name since the
    // look above; O_NOFOLLOW refuses a link put there.
    Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.ok()) {
        entry.fault = fault_at(folder.get(), name, errno, part);
        return entry;
    }
    // The file opened, which may have been replaced since it was looked at.
    if (::fstat(file.get(), &facts) != 0) {
        entry.fault = fault_of(StoreFault::Kind::error, part, errno);
        return entry;
    }
    if (!S_ISREG(facts.st_mode)) {
        entry.fault =
            fault_of(S_ISDIR(facts.st_mode) ? StoreFault::Kind::folder_for_file : StoreFault::Kind::not_regular, part);
        return entry;
    }
    if (directory.private_to_user && !is_private(facts)) {
        entry.fault = fault_of(StoreFault::Kind::not_private, part);
        return entry;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    // The flag served only the open; it is cleared so that the stream reads in the ordinary
    // blocking way.
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    const std::optional<OpenedFileFacts> opened = facts_of_descriptor(file.get());
    if (!opened) {
        entry.fault = fault_of(StoreFault::Kind::error, part, errno);
        return entry;
    }
    entry.stream = ::fdopen(file.get(), "rb");
    if (entry.stream == nullptr) {
        entry.fault = fault_of(StoreFault::Kind::error, part, errno);
        return entry;
    }
    // Only after fdopen() succeeded does the stream own the descriptor. Releasing earlier would
    // leak it on failure; not releasing would close it under the stream.
    file.release();
    entry.facts = *opened;
    return entry;
}

// Makes the missing folders along the whole path, the last name included. An empty path is refused
// with EINVAL, not taken as the top directory.
StoreFault make_store_folders(const StoreDirectory& directory, std::string_view relative_folder, unsigned mode) {
    StoreFault fault;
    std::vector<std::string> names;
    if (!split_names(relative_folder, names)) {
        return fault_of(StoreFault::Kind::error, std::string(relative_folder), EINVAL);
    }
    open_folder(directory, names, names.size(), true, mode, fault);
    return fault;
}

// `relative` names the final entry, not the temporary one; the temporary file is made in the same
// folder so that it can later be renamed into place.
StoreTemporary create_store_temporary(const StoreDirectory& directory, std::string_view relative) {
    StoreTemporary temporary;
    std::string name;
    const Descriptor folder = open_parent(directory, relative, name, temporary.fault);
    if (!folder.ok()) return temporary;
    std::string target = directory.path;
    if (!target.empty() && target.back() != '/' && target.back() != '\\') target += '/';
    target.append(relative);
    TemporaryFile made = create_temporary_beside(target);
    // The folder part of `relative`: "a/b" gives "a", and "b" gives an empty string for the top
    // directory.
    const std::size_t slash = std::string_view(relative).find_last_of('/');
    const std::string folder_part(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
    if (!made.ok()) {
        temporary.fault = fault_of(StoreFault::Kind::error, folder_part, made.error);
        return temporary;
    }
    // The name was made by its path: it must be the entry of the folder
    // checked above, not of one a link put in its place meanwhile.
    const std::string made_name = made.path.substr(made.path.find_last_of('/') + 1);
    struct stat at_name {};
    struct stat opened {};
    // Device and inode together identify a file, so equal pairs show that the name in the checked
    // folder is the very file the descriptor has open.
    const bool same = ::fstatat(folder.get(), made_name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
                      ::fstat(made.descriptor, &opened) == 0 && at_name.st_dev == opened.st_dev &&
                      at_name.st_ino == opened.st_ino;
    if (!same || (directory.private_to_user && ::fchmod(made.descriptor, 0600) != 0)) {
        // Taken before the cleanup calls, which may overwrite errno. The file is removed before
        // its signal registration ends, so that a signal between the two still finds it
        // registered.
        const int error = errno;
        close_descriptor(made.descriptor);
        remove_file(made.path);
        forget_on_signal(made.path);
        temporary.fault = same ? fault_of(StoreFault::Kind::error, folder_part, error)
                               : fault_of(StoreFault::Kind::link, folder_part);
        return temporary;
    }
    temporary.descriptor = made.descriptor;
    temporary.path = std::move(made.path);
    // In the form the other calls take, so it can be passed as `from` to rename_store_entry(). The
    // path is still registered for removal on a signal when this returns.
    temporary.relative = folder_part.empty() ? made_name : folder_part + "/" + made_name;
    return temporary;
}

// Both parent folders are opened before anything changes, so a fault in either leaves both names
// as they were. Without `replace`, an existing `to` makes the call fail with EEXIST.
StoreFault rename_store_entry(const StoreDirectory& directory, std::string_view from, std::string_view to,
                              bool replace) {
    StoreFault fault;
    std::string from_name;
    std::string to_name;
    const Descriptor from_folder = open_parent(directory, from, from_name, fault);
    if (!from_folder.ok()) return fault;
    const Descriptor to_folder = open_parent(directory, to, to_name, fault);
    if (!to_folder.ok()) return fault;
    const int source = from_folder.get();
    const int target = to_folder.get();
    if (replace) {
        if (::renameat(source, from_name.c_str(), target, to_name.c_str()) != 0) {
            return fault_of(StoreFault::Kind::error, std::string(to), errno);
        }
        return fault;
    }
    // renameat2 with RENAME_NOREPLACE, where the file system has it; else a
    // second name made with linkat(), which fails on an existing name too,
    // and the first name removed.
    if (::renameat2(source, from_name.c_str(), target, to_name.c_str(), RENAME_NOREPLACE) == 0) return fault;
    // Only errors that can mean the call or its flag is not supported lead to the fallback;
    // others, EEXIST among them, are final. During the fallback the file has both names for a
    // moment, but `to` never names a partial file.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return fault_of(StoreFault::Kind::error, std::string(to), errno);
    }
    if (::linkat(source, from_name.c_str(), target, to_name.c_str(), 0) != 0) {
        return fault_of(StoreFault::Kind::error, std::string(to), errno);
    }
    ::unlinkat(source, from_name.c_str(), 0);
    return fault;
}

// Gives the same file a second name without copying it. An existing `name` is not replaced. A
// linkat() failure is reported under the new name, even when it is the existing entry that is
// missing.
StoreFault link_store_entry(const StoreDirectory& directory, std::string_view existing, std::string_view name) {
    StoreFault fault;
    std::string existing_name;
    std::string new_name;
    const Descriptor existing_folder = open_parent(directory, existing, existing_name, fault);
    if (!existing_folder.ok()) return fault;
    const Descriptor new_folder = open_parent(directory, name, new_name, fault);
    if (!new_folder.ok()) return fault;
    // Without AT_SYMLINK_FOLLOW: a link is never followed, only named again.
    if (::linkat(existing_folder.get(), existing_name.c_str(), new_folder.get(), new_name.c_str(), 0) != 0) {
        return fault_of(StoreFault::Kind::error, std::string(name), errno);
    }
    return fault;
}

// Flags of 0 make unlinkat() refuse a directory, and a link is removed itself, not what it points
// to. A path that cannot be walked removes nothing, without a report.
void remove_store_entry(const StoreDirectory& directory, std::string_view relative) {
    StoreFault fault;
    std::string name;
    const Descriptor folder = open_parent(directory, relative, name, fault);
    if (folder.ok()) ::unlinkat(folder.get(), name.c_str(), 0);
}

// Whole seconds since the epoch, fractions dropped. A missing entry, a link, a folder and a failed
// walk all give nullopt, so the caller cannot tell them apart.
std::optional<std::int64_t> store_entry_modified_time(const StoreDirectory& directory, std::string_view relative) {
    StoreFault fault;
    std::string name;
    const Descriptor folder = open_parent(directory, relative, name, fault);
    struct stat facts {};
    if (!folder.ok() || ::fstatat(folder.get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(facts.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(facts.st_mtim.tv_sec);
}

}  // namespace qmx
