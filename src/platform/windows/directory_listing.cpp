// Directory listings with Win32: the names from FindFirstFileA and
// FindNextFileA, the stamp from the directory's own handle (opened with
// FILE_FLAG_BACKUP_SEMANTICS, as a directory must be): its volume serial and
// file index, and the time it was last written, which Windows moves whenever
// a name in it is made, removed or renamed.
#include "platform/directory_listing.h"

#include "platform/file_access.h"
#include "platform/windows/win32.h"

namespace qmx {

namespace {

// FILETIME counts 100-nanosecond ticks since 1 January 1601 UTC.
constexpr std::int64_t TICKS_FROM_1601_TO_1970 = 116'444'736'000'000'000;

std::int64_t nanoseconds_since_1970(const ::FILETIME& time) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - TICKS_FROM_1601_TO_1970) * 100;
}

// Only directories: a file of that name is no directory to list.
std::optional<DirectoryStamp> stamp_of_directory(const std::string& directory) {
    const HANDLE handle =
        ::CreateFileA(directory.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<DirectoryStamp> stamp;
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        stamp =
            DirectoryStamp{information.dwVolumeSerialNumber,
                           (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
                           nanoseconds_since_1970(information.ftLastWriteTime)};
    }
    ::CloseHandle(handle);
    return stamp;
}

// Every name of the directory: the pattern "*" after its path.
std::string every_name_in(const std::string& directory) {
    if (directory.empty()) return "*";
    const char last = directory.back();
    return directory + (last == '\\' || last == '/' || last == ':' ? "*" : "\\*");
}

}  // namespace

std::optional<DirectoryStamp> directory_stamp(std::string_view directory) {
    return stamp_of_directory(native_path(directory));
}

// The stamp is taken first. A directory without a single name (a drive's
// empty root, which has no "." or "..") lists as empty.
std::optional<DirectoryListing> list_directory(std::string_view directory) {
    const std::string native = native_path(directory);
    DirectoryListing result;
    result.stamp = stamp_of_directory(native);
    ::WIN32_FIND_DATAA entry{};
    const HANDLE search = ::FindFirstFileA(every_name_in(native).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return std::nullopt;
        const DWORD attributes = ::GetFileAttributesA(native.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
        return result;
    }
    do {
        result.names.append(entry.cFileName).push_back('\0');
    } while (::FindNextFileA(search, &entry));
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(search);
    if (!complete) return std::nullopt;
    return result;
}

}  // namespace qmx
