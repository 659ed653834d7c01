// Symbol files opened and read whole by the platform layer: regular files
// mapped, everything else read as a plain open would read it, and no file
// read past its end.
#include "platform/file_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(_WIN32)
#include "platform/windows/win32.h"
#endif

#include "platform_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::ScratchDirectory;

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

struct Loaded {
    bool opened = false;
    bool read = false;
    Bytes bytes;
    bool mapping = false;
    FileFailure failure;
};

Loaded load_whole(const std::string& path, ImageReading reading = ImageReading::map) {
    Loaded result;
    std::optional<OpenFile> file = open_symbol_file(path, result.failure);
    result.opened = file.has_value();
    if (!file) return result;
    const std::optional<FileImage> image = map_or_read_file(*file, reported_file_size(*file), result.failure, reading);
    result.read = image.has_value();
    if (image) {
        result.bytes.assign(image->bytes().begin(), image->bytes().end());
        result.mapping = image->is_mapping();
    }
    return result;
}

TEST(FileImage, ARegularFileIsMappedWhole) {
    ScratchDirectory scratch;
    const Bytes bytes = pattern(3 * 4096 + 5);
    scratch.write("whole.dbg", bytes);
    const Loaded loaded = load_whole(scratch.file("whole.dbg"));
    ASSERT_TRUE(loaded.read);
    EXPECT_TRUE(loaded.mapping);
    EXPECT_EQ(loaded.bytes, bytes);
}

// Read into memory, the image is the file as it was read: cutting the file
// afterwards changes nothing of it (a mapping would raise SIGBUS).
TEST(FileImage, ARegularFileReadIntoMemoryOutlivesItsFileBeingCut) {
    ScratchDirectory scratch;
    const Bytes bytes = pattern(3 * 4096 + 5);
    scratch.write("whole.dbg", bytes);
    FileFailure failure;
    std::optional<OpenFile> file = open_symbol_file(scratch.file("whole.dbg"), failure);
    ASSERT_TRUE(file);
    const std::optional<FileImage> image =
        map_or_read_file(*file, reported_file_size(*file), failure, ImageReading::read_into_memory);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->is_mapping());
    scratch.write("whole.dbg", Bytes{1, 2, 3});
    EXPECT_EQ(Bytes(image->bytes().begin(), image->bytes().end()), bytes);
}

TEST(FileImage, BackslashesSeparateDirectories) {
    ScratchDirectory scratch;
    std::filesystem::create_directory(scratch.file("sub"));
    scratch.write("sub/file.dbg", pattern(10));
    const Loaded loaded = load_whole(scratch.path() + "\\sub\\file.dbg");
    ASSERT_TRUE(loaded.read);
    EXPECT_EQ(loaded.bytes, pattern(10));
}

TEST(FileImage, AnEmptyFileIsAnEmptyImage) {
    ScratchDirectory scratch;
    scratch.write("empty.dbg", Bytes{});
    const Loaded loaded = load_whole(scratch.file("empty.dbg"));
    ASSERT_TRUE(loaded.read);
    EXPECT_TRUE(loaded.bytes.empty());
}

TEST(FileImage, AMissingFileFailsToOpenAsMissing) {
    ScratchDirectory scratch;
    const Loaded loaded = load_whole(scratch.file("none.dbg"));
    EXPECT_FALSE(loaded.opened);
    EXPECT_EQ(loaded.failure.stage, FileFailureStage::open);
    EXPECT_EQ(loaded.failure.code, testing::NO_SUCH_FILE);
    EXPECT_TRUE(loaded.failure.missing);
}

TEST(FileImage, AFileInADirectoryThatDoesNotExistFailsToOpenAsMissing) {
    ScratchDirectory scratch;
    const Loaded loaded = load_whole(scratch.path() + "\\none\\file.dbg");
    EXPECT_FALSE(loaded.opened);
    EXPECT_EQ(loaded.failure.stage, FileFailureStage::open);
    EXPECT_EQ(loaded.failure.code, testing::NO_SUCH_DIRECTORY);
    EXPECT_TRUE(loaded.failure.missing);
}

TEST(FileImage, ADirectoryIsRefusedAtTheOpen) {
    ScratchDirectory scratch;
    std::filesystem::create_directory(scratch.file("dir.dbg"));
    const Loaded loaded = load_whole(scratch.file("dir.dbg"));
    EXPECT_FALSE(loaded.opened);
    EXPECT_EQ(loaded.failure.stage, FileFailureStage::open);
    EXPECT_EQ(loaded.failure.code, testing::DIRECTORY_AS_FILE);
    EXPECT_FALSE(loaded.failure.missing);
}

TEST(FileImage, ADeviceIsReadAsItsReportedSizeAndNotMapped) {
    const Loaded loaded = load_whole(testing::NULL_DEVICE);
    ASSERT_TRUE(loaded.read);
    EXPECT_FALSE(loaded.mapping);
    EXPECT_TRUE(loaded.bytes.empty());
}

#if defined(_WIN32)
// Windows has no FIFOs; its pipe is a named pipe, which a server has made.
// A client opens it at once, and it has no size: it reads as empty, without
// waiting for the server to write.
TEST(FileImage, APipeWhoseServerNeverWritesOpensAtOnceAndReadsAsEmpty) {
    const std::string name = "\\\\.\\pipe\\qmxtrap-test-" + std::to_string(::GetCurrentProcessId());
    const HANDLE server =
        ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    const Loaded loaded = load_whole(name);
    ::CloseHandle(server);
    ASSERT_TRUE(loaded.read);
    EXPECT_FALSE(loaded.mapping);
    EXPECT_TRUE(loaded.bytes.empty());
}
#else
// Without a writer, a blocking open of a FIFO would wait for ever. Should
// the open wait all the same, the test opens the writing end after a while,
// so that it fails instead of hanging.
TEST(FileImage, AFifoWithoutAWriterOpensAtOnceAndReadsAsEmpty) {
    ScratchDirectory scratch;
    const std::string fifo = scratch.file("fifo.dbg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::atomic<bool> rescued = false;
    std::thread rescuer([&] {
        if (finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return;
        rescued = true;
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    });
    const Loaded loaded = load_whole(fifo);
    done.set_value();
    rescuer.join();
    EXPECT_FALSE(rescued) << "the open waited for a writer";
    ASSERT_TRUE(loaded.read);
    EXPECT_FALSE(loaded.mapping);
    EXPECT_TRUE(loaded.bytes.empty());
}
#endif

// The size is asked for, the file is cut, then it is mapped: the mapping
// would reach past the file's end, so the file is refused as a short read
// (with no error code, as a read that comes up short) and no byte beyond its
// end is touched - touching one would raise SIGBUS.
TEST(FileImage, AFileThatShrankSinceItsSizeWasTakenIsRefusedAsAShortRead) {
    ScratchDirectory scratch;
    scratch.write("shrinks.dbg", pattern(5 * 4096));
    FileFailure failure;
    std::optional<OpenFile> file = open_symbol_file(scratch.file("shrinks.dbg"), failure);
    ASSERT_TRUE(file);
    const std::uint64_t size = reported_file_size(*file);
    ASSERT_EQ(size, 5u * 4096);
    std::filesystem::resize_file(scratch.file("shrinks.dbg"), 4096 + 17);
    const std::optional<FileImage> image = map_or_read_file(*file, size, failure);
    EXPECT_FALSE(image);
    EXPECT_EQ(failure.stage, FileFailureStage::read);
    EXPECT_EQ(failure.code, 0);
}

TEST(FileImage, AFileThatGrewSinceItsSizeWasTakenIsReadToThatSize) {
    ScratchDirectory scratch;
    scratch.write("grows.dbg", pattern(100));
    FileFailure failure;
    std::optional<OpenFile> file = open_symbol_file(scratch.file("grows.dbg"), failure);
    ASSERT_TRUE(file);
    const std::uint64_t size = reported_file_size(*file);
    scratch.write("grows.dbg", pattern(9000));
    const std::optional<FileImage> image = map_or_read_file(*file, size, failure);
    ASSERT_TRUE(image);
    EXPECT_EQ(Bytes(image->bytes().begin(), image->bytes().end()), pattern(100));
}

// A size beyond what the process can address (2 GiB in a 32-bit process) is
// refused before any mapping or buffer is tried, as memory that cannot be
// had.
TEST(FileImage, ASizeBeyondWhatTheProcessCanAddressIsRefusedAtTheMemoryStage) {
    ScratchDirectory scratch;
    scratch.write("small.dbg", pattern(100));
    FileFailure failure;
    std::optional<OpenFile> file = open_symbol_file(scratch.file("small.dbg"), failure);
    ASSERT_TRUE(file);
    const std::uint64_t beyond = static_cast<std::uint64_t>(PTRDIFF_MAX) + 1;
    const std::optional<FileImage> image = map_or_read_file(*file, beyond, failure);
    EXPECT_FALSE(image);
    EXPECT_EQ(failure.stage, FileFailureStage::memory);
    EXPECT_EQ(failure.code, 0);
}

// The file is removed between the open and the mapping, and its image
// outlives the open file: what was opened is read whole.
TEST(FileImage, AFileRemovedAfterItsOpenIsStillReadWhole) {
    ScratchDirectory scratch;
    scratch.write("goes.dbg", pattern(8192));
    FileFailure failure;
    std::optional<FileImage> image;
    {
        std::optional<OpenFile> file = open_symbol_file(scratch.file("goes.dbg"), failure);
        ASSERT_TRUE(file);
        const std::uint64_t size = reported_file_size(*file);
        std::filesystem::remove(scratch.file("goes.dbg"));
        image = map_or_read_file(*file, size, failure);
    }
    ASSERT_TRUE(image);
    EXPECT_EQ(Bytes(image->bytes().begin(), image->bytes().end()), pattern(8192));
}

TEST(FileImage, ABufferImageHoldsItsBytes) {
    FileImage image(pattern(33));
    EXPECT_FALSE(image.is_mapping());
    EXPECT_EQ(Bytes(image.bytes().begin(), image.bytes().end()), pattern(33));
    const FileImage moved = std::move(image);
    EXPECT_EQ(Bytes(moved.bytes().begin(), moved.bytes().end()), pattern(33));
    EXPECT_TRUE(image.bytes().empty());  // NOLINT(bugprone-use-after-move): a moved-from image holds nothing
}

}  // namespace
}  // namespace qmx
