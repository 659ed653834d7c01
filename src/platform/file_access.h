// File calls for the trap file and the report (symbol files: file_image.h
// and directory_listing.h). Paths follow Windows rules: a backslash is a
// directory separator. Error codes are errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/output_file_calls.h"

namespace qmx {

// The path as this platform's calls take it (on POSIX backslashes become '/').
std::string native_path(std::string_view path);

// The trap file, opened for reading raw bytes. A directory is refused like a
// file that cannot be opened; `error` then tells why. "/dev/stdin" is
// standard input on every platform.
struct InputFile {
    std::FILE* stream = nullptr;
    std::optional<std::uint64_t> size;  // known for regular files
    OpenedFileFacts facts;              // which file was opened
};
// With InputWaiting::none the open does not wait for a FIFO's writer (a
// FIFO that no one writes reads as empty), for runs that must not hang on
// one of many inputs (a batch); reads still wait for a writer's bytes.
enum class InputWaiting { wait, none };
std::optional<InputFile> open_input_file(std::string_view path, int& error, InputWaiting waiting = InputWaiting::wait);

// Bytes in memory read as a trap file (an upload, a trap kept in a store):
// a stream over them in place, of known size, that names no file. The bytes
// must outlive the stream. None, with the error, when no stream can be made.
std::optional<InputFile> open_memory_input(std::span<const std::uint8_t> bytes, int& error);

// A stream the caller opened and keeps (a spool file holding a trap read
// back from a store), read as a trap file from its start: it is moved there.
// None, with the error, when it names a directory or cannot be moved to its
// start. The caller closes it.
std::optional<InputFile> input_of_stream(std::FILE* stream, int& error);

// A file opened for reading without waiting for a FIFO's writer, as above;
// null with the error.
std::FILE* open_for_reading_without_waiting(std::string_view path, int& error);

// Reads `size` bytes at byte `offset` of an open file, without moving its
// stream position. False when fewer bytes could be read.
bool read_file_at(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t size);

// A new temporary file for bytes that do not fit in memory, in
// spool_directory(), removed when it is closed (or the process ends); null,
// with the error, when none can be made.
std::FILE* open_spool_file(int& error);

// The descriptor an open file's stream reads and writes through (that of a
// spool file, for an OutputStream that writes into it); -1 for a stream
// over memory.
int descriptor_of_stream(std::FILE* stream);

// Where spool files are made: TMPDIR when set (on Windows the user's
// temporary directory), else the system's.
std::string spool_directory();

// True when both paths name the same file, existing or about to be made:
// the same file identity when both exist, else the same path once made
// absolute and resolved as far as it exists (in any letter case where file
// names ignore it).
bool names_same_target(std::string_view first, std::string_view second);

// The path that `path` leads to once every symbolic link on the way is
// followed, made absolute, whether its final target exists or not (a
// dangling link gives the name it points to). At most 40 links are followed.
std::string final_target_path(std::string_view path);

// Which file the path names, following symbolic links; none when it names
// nothing (or, on Windows, a device or pipe, which have no file index).
std::optional<FileIdentity> file_identity(std::string_view path);

// True when the path names an existing character device (/dev/null), which
// any number of writers may share.
bool names_character_device(std::string_view path);

// True when this process may write the existing file, as its modes (and on
// Windows its read-only attribute) say; the file is not opened, so that no
// lock another part of the process holds on it is let go.
bool may_write_file(std::string_view path);

}  // namespace qmx
