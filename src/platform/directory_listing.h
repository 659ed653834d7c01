// Listing a directory, and telling whether it may have changed since it was
// listed. Paths follow Windows rules: a backslash is a directory separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmx {

// Which directory a path names and when it last changed: the file system's
// identity of it, and the time of its last change in nanoseconds since
// 1 January 1970 UTC. A change within one tick of the system's file clock
// can leave the time as it was.
struct DirectoryStamp {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    std::int64_t modified_ns = 0;

    friend bool operator==(const DirectoryStamp&, const DirectoryStamp&) = default;
};

// The stamp of the directory as it is now; none when it cannot be had.
std::optional<DirectoryStamp> directory_stamp(std::string_view directory);

struct DirectoryListing {
    // Every name, each followed by a zero byte, in the order the system lists
    // them: one buffer, however many names.
    std::string names;
    std::optional<DirectoryStamp> stamp;  // taken before the first name was read
};

// Every name in the directory; none when it cannot be listed.
std::optional<DirectoryListing> list_directory(std::string_view directory);

}  // namespace qmx
