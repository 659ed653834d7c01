// File calls with Win32 and the C runtime. Windows takes backslashes and
// slashes alike and finds names whatever their letter case by itself; the
// error codes are the Win32 ones (GetLastError).
#include "platform/file_access.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/windows/win32.h"

namespace qmx {

namespace {

thread_local long saved_error = 0;

void remember_error() { saved_error = static_cast<long>(::GetLastError()); }

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(file.descriptor)); }

// What tells two names of one file apart from two files: the volume and the
// file's index on it. The C runtime's stat has no inode numbers (st_ino is 0
// for every file), so they come from the file itself.
struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;

    bool operator==(const FileIdentity&) const = default;
};

bool identify(std::string_view path, FileIdentity& identity) {
    const std::string name(path);
    const HANDLE file = ::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(file, &information) != 0;
    ::CloseHandle(file);
    if (!known) return false;
    identity = FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return true;
}

}  // namespace

std::string native_path(std::string_view path) { return std::string(path); }

std::optional<InputFile> open_input_file(std::string_view path) {
    const std::string native = native_path(path);
    std::FILE* stream = std::fopen(native.c_str(), "rb");
    if (stream == nullptr) return std::nullopt;
    struct _stat64 status {};
    if (::_fstat64(::_fileno(stream), &status) != 0 || (status.st_mode & _S_IFMT) == _S_IFDIR) {
        std::fclose(stream);
        return std::nullopt;
    }
    InputFile input;
    input.stream = stream;
    if ((status.st_mode & _S_IFMT) == _S_IFREG) input.size = static_cast<std::uint64_t>(status.st_size);
    return input;
}

bool names_same_file(std::string_view first, std::string_view second) {
    FileIdentity a;
    FileIdentity b;
    return identify(first, a) && identify(second, b) && a == b;
}

// The report is a text file: the C runtime writes every "\n" as "\r\n".
int open_output_file(std::string_view path) {
    return ::_open(native_path(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
}

// The symbol file's handle is kept as a C runtime descriptor, which closes it
// with the descriptor. A directory cannot be opened this way: Windows refuses
// it with ERROR_ACCESS_DENIED.
bool open_existing_file(std::string_view path, FileHandle& handle) {
    handle.descriptor = -1;
    const HANDLE file = ::CreateFileA(native_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        remember_error();
        return false;
    }
    handle.descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (handle.descriptor < 0) {
        ::CloseHandle(file);
        saved_error = ERROR_TOO_MANY_OPEN_FILES;
        return false;
    }
    return true;
}

std::uint32_t file_size_low32(FileHandle handle) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(handle), &size)) {
        remember_error();
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(size.QuadPart));
}

bool read_file(FileHandle handle, void* buffer, std::uint32_t size, std::uint32_t& bytes_read) {
    bytes_read = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (bytes_read < size) {
        DWORD got = 0;
        if (!::ReadFile(handle_of(handle), bytes + bytes_read, size - bytes_read, &got, nullptr)) {
            remember_error();
            return false;
        }
        if (got == 0) {
            saved_error = 0;  // a short file is no failed call
            break;
        }
        bytes_read += got;
    }
    return true;
}

void close_file(FileHandle handle) {
    if (handle.descriptor >= 0) ::_close(handle.descriptor);
}

long last_error() { return saved_error; }

}  // namespace qmx
