// File calls with Win32 and the C runtime. Windows takes backslashes and
// slashes alike and finds names whatever their letter case by itself. The
// symbol-file calls give the Win32 error codes (GetLastError), the trap file
// errno values.
#include "platform/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/windows/errors.h"
#include "platform/windows/win32.h"

namespace qmx {

namespace {

thread_local long saved_error = 0;

void remember_error() { saved_error = static_cast<long>(::GetLastError()); }

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(file.descriptor)); }

}  // namespace

std::string native_path(std::string_view path) { return std::string(path); }

std::optional<InputFile> open_input_file(std::string_view path, int& error) {
    const std::string native = native_path(path);
    std::FILE* stream = std::fopen(native.c_str(), "rb");
    if (stream == nullptr) {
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
