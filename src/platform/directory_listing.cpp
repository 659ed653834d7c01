/*
 * Lists a directory's names and stamps its identity and change time, both from a stat structure,
 * so that a listing's stamp can be compared with a later directory_stamp().
 */
#include "platform/directory_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/file_access.h"

namespace qmx {

namespace {

DirectoryStamp stamp_of(const struct stat& status) {
    DirectoryStamp stamp;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.node = static_cast<std::uint64_t>(status.st_ino);
    // Widened to 64 bits before multiplying: 3 s and 5 ns give 3000000005.
    stamp.modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return stamp;
}

}  // namespace

std::optional<DirectoryStamp> directory_stamp(std::string_view directory) {
    struct stat status {};
    if (::stat(native_path(directory).c_str(), &status) != 0) return std::nullopt;
    return stamp_of(status);
}

std::optional<DirectoryListing> list_directory(std::string_view directory) {
    DIR* listing = ::opendir(native_path(directory).c_str());
    if (listing == nullptr) return std::nullopt;
    DirectoryListing result;
    struct stat status {};
    // Asked of the open handle, so the stamp belongs to the directory being read. If this fails,
    // the names are still returned, without a stamp.
    if (::fstat(::dirfd(listing), &status) == 0) result.stamp = stamp_of(status);
    while (const dirent* entry = ::readdir(listing)) result.names.append(entry->d_name).push_back('\0');
    ::closedir(listing);
    return result;
}

}  // namespace qmx
