// The file calls behind the trap reader's stack view and the JSON report's
// output check: reading at an offset without moving the stream, the spool
// file, and whether two paths name one file.
#include "platform/file_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "environment_variable.h"
#include "platform/file_closer.h"
#include "platform/file_position.h"
#include "platform_texts.h"
#include "tool_runner.h"

namespace qmx {
namespace {

using testing::ScratchDirectory;

using Stream = std::unique_ptr<std::FILE, FileCloser>;

// The byte at offset k is the digit k % 10, so the bytes expected at an offset follow from the
// offset itself: a read at 70003 has to begin with '3'.
std::string digits(std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text.push_back(static_cast<char>('0' + k % 10));
    return text;
}

// Reads at offsets of an input whose bytes are `content`, between reads of
// the stream itself.
void expect_reads_at_offsets(const std::optional<InputFile>& input, const std::string& content) {
    // The assertion leaves only this function when it fails, and it has to come first, because
    // everything below dereferences the optional.
    ASSERT_TRUE(input);
    EXPECT_EQ(input->size, std::optional<std::uint64_t>(content.size()));
    // From here the stream has an owner, so it is closed on each way out, a failed assertion
    // included.
    const Stream stream(input->stream);
    std::string head(10, '\0');
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), stream.get()), head.size());  // fills the stream's buffer
    EXPECT_EQ(head, content.substr(0, 10));

    // The content has to reach at least to byte 70010 for this read to succeed; both callers pass
    // 100000 bytes.
    std::string middle(7, '\0');
    EXPECT_TRUE(read_file_at(stream.get(), 70003, middle.data(), middle.size()));
    EXPECT_EQ(middle, content.substr(70003, 7));
    // The stream still stands at 10, after the head, and the next plain read has to go on there
    // with bytes 10 to 29.
    EXPECT_EQ(file_position(stream.get()), std::optional<std::uint64_t>(10));
    std::string next(20, '\0');
    ASSERT_EQ(std::fread(next.data(), 1, next.size(), stream.get()), next.size());
    EXPECT_EQ(next, content.substr(10, 20));

    // Past the end: fewer bytes than asked for, and the stream stays.
    std::string beyond(8, '\0');
    // Of 100000 bytes only 4 are left at offset 99996, so a read of 8 fails although part of it
    // could be had; the next read starts 100 bytes past the end and finds none.
    EXPECT_FALSE(read_file_at(stream.get(), content.size() - 4, beyond.data(), beyond.size()));
    EXPECT_FALSE(read_file_at(stream.get(), content.size() + 100, beyond.data(), beyond.size()));
    // The position is 10 + 20, from the two plain reads alone; neither the read that succeeded nor
    // the two that failed count in it.
    EXPECT_EQ(file_position(stream.get()), std::optional<std::uint64_t>(30));
}

TEST(ReadFileAt, ReadsAtTheOffsetAndLeavesTheStreamWhereItWas) {
    ScratchDirectory dir;
    const std::string content = digits(100000);
    dir.write("in.trp", content);
    int error = 0;
    expect_reads_at_offsets(open_input_file(dir.file("in.trp"), error), content);
}

TEST(ReadFileAt, ReadsBytesInMemoryAsAFile) {
    const std::string content = digits(100000);
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    int error = 0;
    // The vector outlives the stream, which the helper closes before it returns.
    expect_reads_at_offsets(open_memory_input(bytes, error), content);
}

TEST(MemoryInput, OfNoBytesReadsAsAnEmptyFile) {
    int error = 0;
    // No bytes is an input like any other: the optional holds a value and the size is a known 0,
    // not an absent one.
    const std::optional<InputFile> input = open_memory_input({}, error);
    ASSERT_TRUE(input) << error;
    const Stream stream(input->stream);
    EXPECT_EQ(input->size, std::optional<std::uint64_t>(0));
    EXPECT_EQ(std::fgetc(stream.get()), EOF);
}

// The error code is dropped here, and a failure shows only as a null stream, so callers check for
// null before they write.
Stream new_spool_file() {
    int error = 0;
    return Stream(open_spool_file(error));
}

TEST(SpoolFile, TakesBytesAndGivesThemBackAtAnyOffset) {
    const Stream spool(new_spool_file());
    ASSERT_NE(spool, nullptr);
    const std::string content = digits(3 << 20) + "\r\n\x1A\n";  // bytes that text mode would change
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), spool.get()), content.size());
    // Written bytes may still be in the stream's own buffer; the flush hands them to the file
    // before they are read back by offset.
    ASSERT_EQ(std::fflush(spool.get()), 0);
    // The tail starts 1 MiB in and runs to the end: 2 MiB of digits and the 4 special bytes,
    // 2097156 in all.
    std::string tail(content.size() - (1 << 20), '\0');
    EXPECT_TRUE(read_file_at(spool.get(), 1 << 20, tail.data(), tail.size()));
    EXPECT_EQ(tail, content.substr(1 << 20));
    std::string more(1, '\0');
    // An offset equal to the size is already past the last byte, so even a read of one byte fails.
    EXPECT_FALSE(read_file_at(spool.get(), content.size(), more.data(), more.size()));
}

TEST(SpoolFile, SeveralAtOnceAreFilesOfTheirOwn) {
    const Stream first(new_spool_file());
    const Stream second(new_spool_file());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(std::fwrite("first", 1, 5, first.get()), 5u);
    ASSERT_EQ(std::fwrite("second", 1, 6, second.get()), 6u);
    ASSERT_EQ(std::fflush(first.get()), 0);
    // Both files are written and flushed before either is read, so if they shared their storage,
    // one text would show up in place of the other.
    ASSERT_EQ(std::fflush(second.get()), 0);
    std::string bytes(5, '\0');
    EXPECT_TRUE(read_file_at(first.get(), 0, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, "first");
    EXPECT_TRUE(read_file_at(second.get(), 1, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, "econd");
}

// TMPDIR says where spool files go: one that names no directory gives no
// spool file, and the reason.
TEST(SpoolFile, IsMadeInTmpdir) {
    const char* kept = std::getenv("TMPDIR");
    // The value is copied, since changing the variable may invalidate the pointer that getenv
    // returned.
    const std::string before = kept != nullptr ? kept : "";
    ScratchDirectory dir;
    testing::set_environment_variable("TMPDIR", dir.file("missing"));
    int error = 0;
    const Stream missing(open_spool_file(error));
    // Asked for while TMPDIR still names the missing directory, which is the answer expected
    // below.
    const std::string directory = spool_directory();
    testing::set_environment_variable("TMPDIR", dir.path());
    int no_error = 0;
    const Stream made(open_spool_file(no_error));
    // TMPDIR is put back before the first expectation, and nothing above can leave the test early,
    // so later tests find it restored. An empty value counts as unset.
    if (before.empty()) {
        testing::remove_environment_variable("TMPDIR");
    } else {
        testing::set_environment_variable("TMPDIR", before);
    }
    EXPECT_EQ(directory, dir.file("missing"));
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(no_error, 0);
}

// Paths in a directory that holds the file "a.txt", its second name "h.txt"
// (a hard link) and the directory "sub".
struct TargetCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    const char* first;
    const char* second;
    bool same;
};

// GoogleTest finds this by argument-dependent lookup and prints the two paths for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.first << " and " << c.second; }

class NamesSameTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NamesSameTarget, ByTheFileOrTheFileToBe) {
    ScratchDirectory dir;
    dir.write("a.txt", std::string("a"));
    // A hard link needs its target to exist, so "a.txt" is written first.
    std::filesystem::create_hard_link(dir.file("a.txt"), dir.file("h.txt"));
    std::filesystem::create_directory(dir.file("sub"));
    const TargetCase& c = GetParam();
    EXPECT_EQ(names_same_target(dir.file(c.first), dir.file(c.second)), c.same);
    // The answer may not depend on which path comes first, so each case is asked both ways round.
    EXPECT_EQ(names_same_target(dir.file(c.second), dir.file(c.first)), c.same);
}

// The cases go from files that exist to files yet to be made, which can be told apart by their
// paths only. The last two expect what the platform does with letter case.
INSTANTIATE_TEST_SUITE_P(
    Paths, NamesSameTarget,
    ::testing::Values(
        TargetCase{"OneExistingFile", "a.txt", "a.txt", true},
        TargetCase{"ThroughTheParentDirectory", "a.txt", "sub/../a.txt", true},
        TargetCase{"TheFileByItsSecondName", "a.txt", "h.txt", true},
        TargetCase{"AnExistingAndAMissingFile", "a.txt", "b.txt", false},
        TargetCase{"OneFileToBe", "new.txt", "new.txt", true},
        TargetCase{"AFileToBeThroughTheParentDirectory", "new.txt", "sub/../new.txt", true},
        TargetCase{"FilesToBeInTwoDirectories", "new.txt", "sub/new.txt", false},
        TargetCase{"AFileToBeByBothSeparators", "sub\\new.txt", "sub/new.txt", true},
        TargetCase{"AFileToBeBelowADirectoryToBe", "new/x.txt", "sub/../new/x.txt", true},
        TargetCase{"AnExistingFileInAnotherLetterCase", "A.TXT", "a.txt", testing::FILE_NAMES_IGNORE_CASE},
        TargetCase{"AFileToBeInAnotherLetterCase", "SUB/NEW.TXT", "sub/new.txt", testing::FILE_NAMES_IGNORE_CASE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NamesCharacterDevice, OnlyForADevice) {
    ScratchDirectory dir;
    dir.write("a.txt", std::string("a"));
    EXPECT_TRUE(names_character_device(testing::NULL_DEVICE));
    EXPECT_FALSE(names_character_device(dir.file("a.txt")));
    // A missing path and a directory are plain "no" answers, just as a regular file is.
    EXPECT_FALSE(names_character_device(dir.file("missing.txt")));
    EXPECT_FALSE(names_character_device(dir.path()));
}

}  // namespace
}  // namespace qmx
