// File calls with Win32 and the C runtime. Windows takes backslashes and
// slashes alike and finds names whatever their letter case by itself. The
// trap file's calls give errno values.
#include "platform/file_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <vector>

#include "platform/windows/errors.h"
#include "platform/windows/unique_name.h"
#include "platform/windows/win32.h"

namespace qmx {

namespace {

HANDLE handle_of(std::FILE* stream) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }

// The name under which the trap file is read from standard input, as on
// POSIX systems ("cat crash.trp | qmxtrap /dev/stdin"), so that one command
// line serves both. Windows has no such file.
constexpr std::string_view STANDARD_INPUT_NAME = "/dev/stdin";

// Standard input, as a stream of its own that reads raw bytes: the C runtime
// starts it in text mode, which would turn every CR LF of the trap file into
// LF and end the file at its first Ctrl+Z byte.
std::FILE* open_standard_input(int& error) {
    const int descriptor = ::_dup(0);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    ::_setmode(descriptor, _O_BINARY);
    std::FILE* stream = ::_fdopen(descriptor, "rb");
    if (stream == nullptr) {
        error = errno;
        ::_close(descriptor);
    }
    return stream;
}

// Which file a path names, by volume and file index (the C runtime's stat
// gives every file the inode 0); none for a path that names nothing, or a
// device or pipe, which have no index.
std::optional<FileIdentity> identity_of_path(const std::string& path) {
    const HANDLE file = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileIdentity> identity;
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information)) {
        identity =
            FileIdentity{information.dwVolumeSerialNumber,
                         (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    }
    ::CloseHandle(file);
    return identity;
}

// The path made absolute: the current drive and directory put in front,
// "." and ".." taken out, every slash a backslash, trailing dots and blanks of
// the last name dropped, as Windows does before it opens a file. Empty when
// Windows cannot make it (an empty path, one too long).
std::string full_path(const std::string& path) {
    std::vector<char> buffer(MAX_PATH + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return {};
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(length + 1);
    }
    return {};
}

// Equal names the way the file system compares them: without regard to
// letter case, by the system's upper-case table.
bool same_name_ignoring_case(const std::string& first, const std::string& second) {
    const auto wide = [](const std::string& text) {
        std::wstring result;
        const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (length <= 0) return result;
        result.resize(static_cast<std::size_t>(length));
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
        return result;
    };
    const std::wstring a = wide(first);
    const std::wstring b = wide(second);
    if ((a.empty() && !first.empty()) || (b.empty() && !second.empty())) return first == second;
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// An absolute path as the directory that exists deepest along it (known by
// its identity, whatever name reaches it) and the names below that directory,
// which do not exist yet.
struct AnchoredPath {
    std::optional<FileIdentity> anchor;
    std::string rest;
};

AnchoredPath anchored(const std::string& full) {
    AnchoredPath path;
    // A device (NUL, whose full path reads \\.\NUL) lies in no directory.
    if (full.starts_with("\\\\.\\")) return path;
    std::string existing = full;
    for (;;) {
        if ((path.anchor = identity_of_path(existing))) return path;
        const std::size_t separator = existing.find_last_of('\\');
        // A root (the C:\ of a drive, the start of a network path) has no parent.
        if (separator == std::string::npos || separator + 1 == existing.size() || separator == 0) break;
        path.rest = existing.substr(separator) + path.rest;
        existing.resize(separator);
        if (existing.back() == ':') existing += '\\';
    }
    return AnchoredPath{};
}

}  // namespace

std::string native_path(std::string_view path) { return std::string(path); }

// Windows has no FIFOs among files: nothing to wait for.
std::FILE* open_for_reading_without_waiting(std::string_view path, int& error) {
    const std::string native = native_path(path);
    std::FILE* stream = std::fopen(native.c_str(), "rb");
    if (stream == nullptr) error = errno;
    return stream;
}

std::optional<InputFile> open_input_file(std::string_view path, int& error, InputWaiting) {
    const std::string native = native_path(path);
    std::FILE* stream = nullptr;
    if (path == STANDARD_INPUT_NAME) {
        if ((stream = open_standard_input(error)) == nullptr) return std::nullopt;
    } else if ((stream = std::fopen(native.c_str(), "rb")) == nullptr) {
        error = open_error(native);  // a directory is refused here already
        return std::nullopt;
    }
    struct _stat64 status {};
    if (::_fstat64(::_fileno(stream), &status) != 0 || (status.st_mode & _S_IFMT) == _S_IFDIR) {
        error = (status.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : errno;
        std::fclose(stream);
        return std::nullopt;
    }
    InputFile input;
    input.stream = stream;
    if ((status.st_mode & _S_IFMT) == _S_IFREG) input.size = static_cast<std::uint64_t>(status.st_size);
    input.facts = facts_of_descriptor(::_fileno(stream)).value_or(OpenedFileFacts{});
    return input;
}

std::optional<InputFile> input_of_stream(std::FILE* stream, int& error) {
    struct _stat64 status {};
    if (::_fstat64(::_fileno(stream), &status) != 0 || (status.st_mode & _S_IFMT) == _S_IFDIR) {
        error = (status.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : errno;
        return std::nullopt;
    }
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        error = errno;
        return std::nullopt;
    }
    InputFile input;
    input.stream = stream;
    if ((status.st_mode & _S_IFMT) == _S_IFREG) input.size = static_cast<std::uint64_t>(status.st_size);
    input.facts = facts_of_descriptor(::_fileno(stream)).value_or(OpenedFileFacts{});
    return input;
}

// An OVERLAPPED offset reads at that offset, but moves the handle's file
// pointer past the bytes read, which the C runtime's stream position is
// worked out from: the pointer is put back where it was.
std::optional<InputFile> open_memory_input(std::span<const std::uint8_t> bytes, int& error) {
    // The C runtime has no stream over memory: the bytes go to a temporary
    // file, removed when it is closed.
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        error = errno;
        return std::nullopt;
    }
    if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) ||
        std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
        error = errno != 0 ? errno : EIO;
        std::fclose(stream);
        return std::nullopt;
    }
    InputFile input;
    input.stream = stream;
    input.size = bytes.size();
    input.facts.regular = true;
    input.facts.size = bytes.size();
    return input;
}

bool read_file_at(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t size) {
    const HANDLE file = handle_of(stream);
    LARGE_INTEGER position{};
    if (file == INVALID_HANDLE_VALUE || !::SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        return false;
    }
    auto* bytes = static_cast<char*>(buffer);
    bool whole = true;
    while (size > 0 && whole) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        whole = ::ReadFile(file, bytes, piece, &got, &at) && got > 0;
        bytes += got;
        size -= got;
        offset += got;
    }
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && whole;
}

// In the user's temporary directory (the C runtime's tmpfile would make it
// in the root of the current drive, where users may not write), opened for
// this process alone and removed by Windows when it is closed or the process
// ends, however it ends.
std::string spool_directory() {
    const char* set = std::getenv("TMPDIR");
    if (set != nullptr && *set != '\0') return set;
    char directory[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof directory, directory);
    if (length == 0 || length >= sizeof directory) return ".";
    return std::string(directory, length);
}

int descriptor_of_stream(std::FILE* stream) { return ::_fileno(stream); }

std::FILE* open_spool_file(int& error) {
    std::string directory = spool_directory();
    if (directory.back() != '\\' && directory.back() != '/') directory += '\\';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = directory + "qmxtrap-spool-" + unique_suffix() + ".tmp";
        const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            error = errno_of(code);
            return nullptr;
        }
        const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
        if (descriptor < 0) {
            error = errno;
            ::CloseHandle(file);
            return nullptr;
        }
        std::FILE* stream = ::_fdopen(descriptor, "w+b");
        if (stream == nullptr) {
            error = errno;
            ::_close(descriptor);
        }
        return stream;
    }
    error = EEXIST;
    return nullptr;
}

// An existing path as Windows resolves it (links and junctions followed);
// a path yet to be made as its full path.
std::string final_target_path(std::string_view path) {
    const std::string native = native_path(path);
    const HANDLE file = ::CreateFileA(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[MAX_PATH * 4];
        const DWORD length = ::GetFinalPathNameByHandleA(file, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
        ::CloseHandle(file);
        if (length > 0 && length < sizeof buffer) {
            std::string result(buffer, length);
            if (result.starts_with("\\\\?\\") && !result.starts_with("\\\\?\\UNC\\")) result.erase(0, 4);
            return result;
        }
    }
    return full_path(native);
}

// Both exist: the same volume and file index. Otherwise the same file to be:
// both paths made absolute, the part that exists known by its identity and
// the rest compared without regard to letter case (a device such as NUL,
// which has no identity, by its whole name).
bool names_same_target(std::string_view first, std::string_view second) {
    const std::string first_native = native_path(first);
    const std::string second_native = native_path(second);
    const std::optional<FileIdentity> first_identity = identity_of_path(first_native);
    const std::optional<FileIdentity> second_identity = identity_of_path(second_native);
    if (first_identity && second_identity) return *first_identity == *second_identity;
    if (first_identity || second_identity) return false;
    const std::string first_full = full_path(first_native);
    const std::string second_full = full_path(second_native);
    if (first_full.empty() || second_full.empty()) return false;
    const AnchoredPath a = anchored(first_full);
    const AnchoredPath b = anchored(second_full);
    if (a.anchor && b.anchor) return *a.anchor == *b.anchor && same_name_ignoring_case(a.rest, b.rest);
    return same_name_ignoring_case(first_full, second_full);
}

std::optional<FileIdentity> file_identity(std::string_view path) { return identity_of_path(native_path(path)); }

// NUL, CON, COM1 and the like: what Windows opens as a character device.
bool names_character_device(std::string_view path) {
    const HANDLE file = ::CreateFileA(native_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool device = ::GetFileType(file) == FILE_TYPE_CHAR;
    ::CloseHandle(file);
    return device;
}

bool may_write_file(std::string_view path) {
    const DWORD attributes = ::GetFileAttributesA(native_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

}  // namespace qmx
