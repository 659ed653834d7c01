// The file calls behind writing an output file safely, with Win32 and the
// C runtime. Output files are text files: the C runtime writes every "\n" as
// "\r\n". Error codes are errno values; those of Win32 calls are turned into
// the errno value the C runtime gives them.
#include "platform/output_file_calls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/file_access.h"
#include "platform/windows/errors.h"
#include "platform/windows/unique_name.h"
#include "platform/windows/win32.h"

namespace qmx {

namespace {

HANDLE handle_of(int descriptor) { return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)); }

int last_errno() { return errno_of(::GetLastError()); }

// --- removal when the console ends the process -------------------------------
// Windows has no SIGINT, SIGTERM or SIGHUP: Ctrl+C, Ctrl+Break and the
// closing of the console window reach a console program as control events,
// on a thread of their own. The handler removes the registered temporary
// files and lets the default handler end the process. Temporary files are
// opened with FILE_SHARE_DELETE, so the removal works while they are open;
// they go when the ending process closes them.

std::mutex registered_mutex;
std::vector<std::string>& registered_paths() {
    static auto* paths = new std::vector<std::string>;  // never freed: the handler may run at any time
    return *paths;
}

BOOL WINAPI remove_registered_files(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        const std::lock_guard<std::mutex> lock(registered_mutex);
        for (const std::string& path : registered_paths()) ::DeleteFileA(path.c_str());
        registered_paths().clear();
    }
    return FALSE;  // the default handler ends the process
}

void register_for_removal(const std::string& path) {
    static std::once_flag installed;
    std::call_once(installed, [] { ::SetConsoleCtrlHandler(remove_registered_files, TRUE); });
    const std::lock_guard<std::mutex> lock(registered_mutex);
    registered_paths().push_back(path);
}

// A descriptor for the open handle, or -1 with the handle closed.
int descriptor_for(HANDLE file, int flags) {
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (descriptor < 0) ::CloseHandle(file);
    return descriptor;
}

bool is_missing_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

}  // namespace

std::optional<OpenedFileFacts> facts_of_descriptor(int descriptor) {
    if (descriptor < 0) return std::nullopt;
    const HANDLE file = handle_of(descriptor);
    if (file == INVALID_HANDLE_VALUE || file == reinterpret_cast<HANDLE>(-2)) return std::nullopt;
    OpenedFileFacts facts;
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &information)) {
        // A console or pipe has no file index: it gets an identity of its own
        // handle, which no file shares.
        facts.identity = {UINT64_MAX, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(file))};
        return facts;
    }
    // The C runtime's stat has no file identity (st_ino is 0 for every file):
    // it is the volume and the file's index on it.
    facts.identity = {information.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    facts.regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.link_count = information.nNumberOfLinks;
    facts.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return facts;
}

PathKind kind_of_path(std::string_view path) {
    const std::string native = native_path(path);
    const HANDLE file =
        ::CreateFileA(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return is_missing_error(::GetLastError()) ? PathKind::missing : PathKind::unknown;
    PathKind kind = PathKind::other;  // a device (NUL, CON, COM1) or a pipe
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information)) {
        if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            kind = PathKind::symbolic_link;
        } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            kind = PathKind::regular;
        }
    }
    ::CloseHandle(file);
    return kind;
}

bool path_exists(std::string_view path) {
    return ::GetFileAttributesA(native_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

OpenedDescriptor open_for_writing(std::string_view path) {
    OpenedDescriptor opened;
    const std::string native = native_path(path);
    opened.descriptor = ::_open(native.c_str(), _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (opened.descriptor < 0) opened.error = open_error(native);
    return opened;
}

// The C runtime's text mode writes every "\n" as "\r\n".
void set_line_ends(int descriptor, LineEnds line_ends) {
    ::_setmode(descriptor, line_ends == LineEnds::platform ? _O_TEXT : _O_BINARY);
}

int truncate_file(int descriptor) { return ::_chsize_s(descriptor, 0); }

long long write_descriptor(int descriptor, const char* data, std::size_t size) {
    const unsigned int piece = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    const int written = ::_write(descriptor, data, piece);
    if (written < 0) {
        // The C runtime knows no EPIPE for a pipe whose reader has gone: it
        // says EINVAL. The Win32 error tells the two apart.
        const DWORD error = ::GetLastError();
        if (errno == EINVAL && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)) errno = EPIPE;
    }
    return written;
}

int close_descriptor(int descriptor) {
    if (descriptor < 0) return 0;
    return ::_close(descriptor) == 0 ? 0 : errno;
}

TemporaryFile create_temporary_beside(std::string_view target) {
    TemporaryFile temporary;
    const std::string stem = temporary_stem(native_path(target), 6);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = stem + unique_suffix();
        const HANDLE file =
            ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const int descriptor = descriptor_for(file, _O_WRONLY | _O_TEXT);
            if (descriptor < 0) {
                ::DeleteFileA(path.c_str());
                temporary.error = EMFILE;
                return temporary;
            }
            register_for_removal(path);
            temporary.descriptor = descriptor;
            temporary.path = std::move(path);
            return temporary;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            temporary.error = errno_of(error);
            return temporary;
        }
    }
    temporary.error = EEXIST;
    return temporary;
}

// Windows files have no owner and mode bits to give: a new file takes the
// permissions its directory passes on. The attributes that set a file apart
// (hidden, system, not indexed) are carried over.
bool copy_owner_and_mode(int original, int temporary) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle_of(original), &information)) return false;
    constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD kept = information.dwFileAttributes & KEPT;
    if (kept == 0) return true;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = kept | FILE_ATTRIBUTE_ARCHIVE;
    return ::SetFileInformationByHandle(handle_of(temporary), FileBasicInfo, &basic, sizeof basic) != 0;
}

int rename_over(const std::string& from, std::string_view to) {
    return ::MoveFileExA(from.c_str(), native_path(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : last_errno();
}

// Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
int rename_without_replacing(const std::string& from, std::string_view to) {
    return ::MoveFileExA(from.c_str(), native_path(to).c_str(), 0) ? 0 : last_errno();
}

// Both files are opened as bytes: the temporary file holds the text as
// written already. Windows has no way to reserve room without changing the
// file's size: the older content is kept in memory (up to COPY_BACKUP_LIMIT)
// and put back when the new one cannot be written whole.
CopyInto copy_into(const std::string& source_path, std::string_view target_path) {
    const int source = ::_open(source_path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (source < 0) return {errno, CopyInto::Older::kept};
    const std::string target_native = native_path(target_path);
    bool created = true;
    int target =
        ::_open(target_native.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (target < 0 && errno == EEXIST) {
        created = false;
        target = ::_open(target_native.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    }
    if (target < 0) {
        const int error = errno;
        ::_close(source);
        return {error, CopyInto::Older::kept};
    }
    const long long old_size = ::_filelengthi64(target);
    const auto give_up = [&](int error, CopyInto::Older older) {
        ::_close(source);
        ::_close(target);
        if (created) {
            ::DeleteFileA(target_native.c_str());
            older = CopyInto::Older::kept;
        }
        return CopyInto{error, older};
    };
    std::unique_ptr<char[]> backup;
    if (!created && old_size > 0 && static_cast<std::uint64_t>(old_size) <= COPY_BACKUP_LIMIT) {
        backup.reset(new (std::nothrow) char[static_cast<std::size_t>(old_size)]);
        if (backup && (::_lseeki64(target, 0, SEEK_SET) != 0 ||
                       ::_read(target, backup.get(), static_cast<unsigned int>(old_size)) != old_size)) {
            backup.reset();
        }
    }
    const auto write_all = [&](const char* data, long long size) {
        for (long long done = 0; done < size;) {
            const int written =
                ::_write(target, data + done, static_cast<unsigned int>(std::min<long long>(size - done, 1 << 20)));
            if (written <= 0) return written < 0 ? errno : EIO;
            done += written;
        }
        return 0;
    };
    const auto undo = [&](int error) {
        if (backup && ::_lseeki64(target, 0, SEEK_SET) == 0 && write_all(backup.get(), old_size) == 0 &&
            ::_chsize_s(target, old_size) == 0) {
            return give_up(error, CopyInto::Older::restored);
        }
        return give_up(error, ::_chsize_s(target, 0) == 0 ? CopyInto::Older::emptied : CopyInto::Older::replaced);
    };
    if (::_lseeki64(target, 0, SEEK_SET) != 0) return give_up(errno, CopyInto::Older::kept);
    static constexpr unsigned int CHUNK = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK);
    long long total = 0;
    for (;;) {
        const int got = ::_read(source, buffer.get(), CHUNK);
        if (got < 0) return undo(errno);
        if (got == 0) break;
        if (const int error = write_all(buffer.get(), got); error != 0) return undo(error);
        total += got;
    }
    if (::_chsize_s(target, total) != 0) return undo(errno);
    ::_close(source);
    if (const int error = close_descriptor(target); error != 0) return {error, CopyInto::Older::replaced};
    return {};
}

// The file's path as Windows names it now, for a descriptor of a disk file.
std::optional<std::string> path_of_descriptor(int descriptor) {
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (file == INVALID_HANDLE_VALUE || ::GetFileType(file) != FILE_TYPE_DISK) return std::nullopt;
    char buffer[MAX_PATH * 4];
    const DWORD length = ::GetFinalPathNameByHandleA(file, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof buffer) return std::nullopt;
    return std::string(buffer, length);
}

void remove_file(const std::string& path) { ::DeleteFileA(path.c_str()); }

void forget_on_signal(const std::string& path) {
    const std::lock_guard<std::mutex> lock(registered_mutex);
    std::vector<std::string>& paths = registered_paths();
    const auto found = std::find(paths.begin(), paths.end(), path);
    if (found != paths.end()) paths.erase(found);
}

// The C runtime keeps the text of strerror for each thread apart.
std::string error_text(int error) { return std::strerror(error); }

}  // namespace qmx
