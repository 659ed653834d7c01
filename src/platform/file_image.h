// Symbol files read whole: opened without waiting, then mapped read-only
// (regular files) or read into a buffer (anything else). Paths follow
// Windows rules: a backslash is a directory separator. Error codes are the
// platform's own (errno on POSIX, the Win32 codes of GetLastError on
// Windows), as printed after "rc = ".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qmx {

// The bytes of a whole file, held for as long as the object lives and never
// changed through it: a read-only mapping of the file, or a buffer that the
// file was read into.
//
// A mapping shows the file as it is on disk: a file that another process
// truncates while it is mapped ends the tool with SIGBUS at the next access to
// a page beyond its new end. map_or_read_file() makes sure that the file
// still holds every mapped byte once the mapping is made.
class FileImage {
public:
    FileImage();
    // A buffer of bytes held in memory (built images, tests).
    explicit FileImage(std::vector<std::uint8_t> bytes);
    FileImage(FileImage&& other) noexcept;
    FileImage& operator=(FileImage&& other) noexcept;
    FileImage(const FileImage&) = delete;
    FileImage& operator=(const FileImage&) = delete;
    ~FileImage();

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    bool is_mapping() const;

    // What holds the bytes: defined, and made, by the platform's code alone
    // (file_image_storage.h).
    struct Storage;
    FileImage(std::unique_ptr<Storage> storage, std::span<const std::uint8_t> bytes);

private:
    std::unique_ptr<Storage> storage_;
    std::span<const std::uint8_t> bytes_;
};

// A file opened by open_symbol_file(); closed with the object. The handle is
// the platform's: a descriptor on POSIX, a HANDLE on Windows; -1 for none.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(std::intptr_t native_handle) : native_(native_handle) {}
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    bool is_open() const { return native_ != -1; }
    std::intptr_t native_handle() const { return native_; }

private:
    std::intptr_t native_ = -1;
};

// Why a symbol file could not be had, by the step that failed.
enum class FileFailureStage { open, memory, read };

struct FileFailure {
    FileFailureStage stage = FileFailureStage::open;
    long code = 0;         // the platform's error code; 0 for a file that holds too few bytes
    bool missing = false;  // open: no file of exactly that name exists
};

// Opens an existing file for reading. Nothing waits: a FIFO without a writer
// opens at once and reads as an empty file, and a terminal does not become
// the controlling one. A directory is refused like a file that cannot be
// opened (EISDIR).
std::optional<OpenFile> open_symbol_file(std::string_view path, FileFailure& failure);

// The failure open_symbol_file() gives for a name that no file has (its
// code is the platform's for a missing file), for symbol files that are
// looked up elsewhere than on disk.
FileFailure missing_file_failure();

// The size the system reports for the open file; 0 when it cannot say.
std::uint64_t reported_file_size(const OpenFile& file);

// How a regular file's bytes are had: mapped (the bytes are read as they are
// touched; a file cut meanwhile by another process raises SIGBUS) or read
// whole into a buffer (the image is the file as it was read, whatever happens
// to the file afterwards). A single run maps; a run that lasts (a batch), in
// which symbol files may be replaced in place, reads.
enum class ImageReading { map, read_into_memory };

// How a file that is only ever replaced whole (a new file renamed over it,
// as a store of symbol files and its cache replace theirs), never rewritten
// in place, is had however long the run lasts: mapped where a mapping keeps
// no one from renaming over the file (POSIX), read into memory where it would
// (Windows).
ImageReading replaced_whole_reading();

// The first `size` bytes of the open file, `size` being what
// reported_file_size() said: a regular file is mapped read-only, any other
// file (a FIFO, a device) is read into a buffer, as is a regular file that
// cannot be mapped or is asked for with ImageReading::read_into_memory. The buffer is not zero-filled first: every byte of it is
// read. Fails at the memory stage when no buffer (or mapping) of that size
// can be had, as in a 32-bit process for a file above 2 GiB,
// and at the read stage when the read fails or the file holds fewer than
// `size` bytes, also when it shrank between the size query and the mapping.
std::optional<FileImage> map_or_read_file(const OpenFile& file, std::uint64_t size, FileFailure& failure,
                                          ImageReading reading = ImageReading::map);

}  // namespace qmx
