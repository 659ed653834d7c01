#include "platform/file_image.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/file_access.h"
#include "platform/file_image_storage.h"

namespace qmx {

namespace {

struct MappingStorage final : FileImage::Storage {
    ~MappingStorage() override {
        if (address != nullptr) ::munmap(address, length);
    }
    bool is_mapping() const override { return true; }
    void* address = nullptr;
    std::size_t length = 0;
};

int descriptor_of(const OpenFile& file) { return static_cast<int>(file.native_handle()); }

std::optional<FileImage> fail(FileFailure& failure, FileFailureStage stage, long code) {
    failure = FileFailure{stage, code, false};
    return std::nullopt;
}

// Regular files only. The mapping covers `size` bytes, what the size query
// said; once it is made the file is asked again, so that a file that shrank
// in between is refused instead of being read past its end (which would
// raise SIGBUS). A file that is truncated later, while the tool runs, can
// still raise SIGBUS: a mapped file must not be cut while it is in use.
enum class Mapping { made, not_possible, refused };

Mapping map_whole_file(int descriptor, std::size_t size, std::optional<FileImage>& image, FileFailure& failure) {
    // Pages are brought in by the faults of the first walk, on the thread
    // that indexes the image (MAP_POPULATE would bring them in under the
    // process's mapping lock, one thread after the other).
    auto storage = std::make_unique<MappingStorage>();
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (address == MAP_FAILED) return Mapping::not_possible;
    storage->address = address;
    storage->length = size;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        failure = FileFailure{FileFailureStage::read, errno, false};
        return Mapping::refused;
    }
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) < size) {
        failure = FileFailure{FileFailureStage::read, 0, false};  // as a read that comes up short
        return Mapping::refused;
    }
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(address), size);
    image.emplace(std::move(storage), bytes);
    return Mapping::made;
}

// Any file: one buffer of `size` bytes, not zero-filled, and reads until it
// is full or the file ends.
std::optional<FileImage> read_whole_file(int descriptor, std::size_t size, FileFailure& failure) {
    std::unique_ptr<std::uint8_t[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return fail(failure, FileFailureStage::memory, 0);
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(descriptor, buffer.get() + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(failure, FileFailureStage::read, errno);
        }
        if (got == 0) return fail(failure, FileFailureStage::read, 0);  // a short file is no failed call
        done += static_cast<std::size_t>(got);
    }
    const std::span<const std::uint8_t> bytes(buffer.get(), size);
    return FileImage(std::make_unique<BufferStorage>(std::move(buffer)), bytes);
}

}  // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (is_open()) ::close(static_cast<int>(native_));
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (is_open()) ::close(static_cast<int>(native_));
}

ImageReading replaced_whole_reading() { return ImageReading::map; }

FileFailure missing_file_failure() { return FileFailure{FileFailureStage::open, ENOENT, true}; }

std::optional<OpenFile> open_symbol_file(std::string_view path, FileFailure& failure) {
    const std::string native = native_path(path);
    int descriptor = -1;
    do {
        descriptor = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        failure = FileFailure{FileFailureStage::open, errno, errno == ENOENT};
        return std::nullopt;
    }
    OpenFile file(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            failure = FileFailure{FileFailureStage::open, EISDIR, false};
            return std::nullopt;
        }
        // Only the open must not wait for a FIFO's writer; a device is read
        // as a plain open would read it.
        if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
            const int flags = ::fcntl(descriptor, F_GETFL);
            if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    return file;
}

std::uint64_t reported_file_size(const OpenFile& file) {
    struct stat status {};
    if (::fstat(descriptor_of(file), &status) != 0 || status.st_size < 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<FileImage> map_or_read_file(const OpenFile& file, std::uint64_t size, FileFailure& failure,
                                          ImageReading reading) {
    if (size == 0) return FileImage();
    if (size > static_cast<std::uint64_t>(PTRDIFF_MAX)) return fail(failure, FileFailureStage::memory, 0);
    const int descriptor = descriptor_of(file);
    struct stat status {};
    if (reading == ImageReading::map && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        std::optional<FileImage> image;
        switch (map_whole_file(descriptor, static_cast<std::size_t>(size), image, failure)) {
            case Mapping::made:
                return image;
            case Mapping::refused:
                return std::nullopt;
            case Mapping::not_possible:
                break;  // read it instead
        }
    }
    return read_whole_file(descriptor, static_cast<std::size_t>(size), failure);
}

}  // namespace qmx
