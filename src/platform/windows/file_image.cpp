// Symbol files with Win32: opened with CreateFileA, mapped read-only with a
// file mapping (files on disk) or read into a buffer (anything else). Error
// codes are the Win32 codes of GetLastError, as printed after "rc = ".
#include "platform/file_image.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "platform/file_access.h"
#include "platform/file_image_storage.h"
#include "platform/windows/win32.h"

namespace qmx {

namespace {

struct MappingStorage final : FileImage::Storage {
    ~MappingStorage() override {
        if (view != nullptr) ::UnmapViewOfFile(view);
    }
    bool is_mapping() const override { return true; }
    const void* view = nullptr;
};

HANDLE handle_of(const OpenFile& file) { return reinterpret_cast<HANDLE>(file.native_handle()); }

void close_handle(std::intptr_t native) {
    if (native != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native));
}

std::optional<FileImage> fail(FileFailure& failure, FileFailureStage stage, long code) {
    failure = FileFailure{stage, code, false};
    return std::nullopt;
}

bool size_of(HANDLE file, std::uint64_t& size) {
    LARGE_INTEGER reported{};
    if (!::GetFileSizeEx(file, &reported) || reported.QuadPart < 0) return false;
    size = static_cast<std::uint64_t>(reported.QuadPart);
    return true;
}

// Files on disk only. The view covers `size` bytes, what the size query
// said; once it is made the file is asked again, so that a file that shrank
// in between is refused instead of being read past its end. While the view
// exists Windows refuses to cut the file, so it cannot shrink later.
enum class Mapping { made, not_possible, refused };

Mapping map_whole_file(HANDLE file, std::size_t size, std::optional<FileImage>& image, FileFailure& failure) {
    // The mapping object covers the file as it is now; the view keeps it
    // alive once its own handle is closed. A file that is shorter by now
    // than `size` gives no view, and is then read, and found short.
    const HANDLE mapping = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return Mapping::not_possible;
    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    ::CloseHandle(mapping);
    if (view == nullptr) return Mapping::not_possible;
    auto storage = std::make_unique<MappingStorage>();
    storage->view = view;
    std::uint64_t now = 0;
    if (!size_of(file, now)) {
        failure = FileFailure{FileFailureStage::read, static_cast<long>(::GetLastError()), false};
        return Mapping::refused;
    }
    if (now < size) {
        failure = FileFailure{FileFailureStage::read, 0, false};  // as a read that comes up short
        return Mapping::refused;
    }
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(view), size);
    image.emplace(std::move(storage), bytes);
    return Mapping::made;
}

// Any file: one buffer of `size` bytes, not zero-filled, and reads until it
// is full or the file ends (a pipe ends when its writer closes it).
std::optional<FileImage> read_whole_file(HANDLE file, std::size_t size, FileFailure& failure) {
    std::unique_ptr<std::uint8_t[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return fail(failure, FileFailureStage::memory, 0);
    }
    std::size_t done = 0;
    while (done < size) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file, buffer.get() + done, piece, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            return fail(failure, FileFailureStage::read, static_cast<long>(error));
        }
        if (got == 0) break;
        done += got;
    }
    if (done < size) return fail(failure, FileFailureStage::read, 0);  // a short file is no failed call
    const std::span<const std::uint8_t> bytes(buffer.get(), size);
    return FileImage(std::make_unique<BufferStorage>(std::move(buffer)), bytes);
}

}  // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        close_handle(native_);
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

OpenFile::~OpenFile() { close_handle(native_); }

FileFailure missing_file_failure() {
    return FileFailure{FileFailureStage::open, static_cast<long>(ERROR_FILE_NOT_FOUND), true};
}

// Others may go on reading, writing, renaming and removing the file while it
// is open, as on POSIX systems. Nothing waits: a pipe without a server fails
// at once. Without FILE_FLAG_BACKUP_SEMANTICS Windows refuses a directory
// (ERROR_ACCESS_DENIED).
std::optional<OpenFile> open_symbol_file(std::string_view path, FileFailure& failure) {
    const std::string native = native_path(path);
    const HANDLE file =
        ::CreateFileA(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        failure = FileFailure{FileFailureStage::open, static_cast<long>(error), missing};
        return std::nullopt;
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(file));
}

// Pipes and character devices have no size: 0, as POSIX says for them.
std::uint64_t reported_file_size(const OpenFile& file) {
    std::uint64_t size = 0;
    if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK || !size_of(handle_of(file), size)) return 0;
    return size;
}

// A mapped file cannot be renamed over while the mapping lasts.
ImageReading replaced_whole_reading() { return ImageReading::read_into_memory; }

// A 32-bit process holds at most 2 GiB of its own: a larger file gets neither
// a view nor a buffer, and is refused at the memory stage.
std::optional<FileImage> map_or_read_file(const OpenFile& file, std::uint64_t size, FileFailure& failure,
                                          ImageReading reading) {
    if (size == 0) return FileImage();
    if (size > static_cast<std::uint64_t>(PTRDIFF_MAX)) return fail(failure, FileFailureStage::memory, 0);
    const HANDLE handle = handle_of(file);
    if (reading == ImageReading::map && ::GetFileType(handle) == FILE_TYPE_DISK) {
        std::optional<FileImage> image;
        switch (map_whole_file(handle, static_cast<std::size_t>(size), image, failure)) {
            case Mapping::made:
                return image;
            case Mapping::refused:
                return std::nullopt;
            case Mapping::not_possible:
                break;  // read it instead
        }
    }
    return read_whole_file(handle, static_cast<std::size_t>(size), failure);
}

}  // namespace qmx
