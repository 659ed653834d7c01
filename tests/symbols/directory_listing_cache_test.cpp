// The run's directory listings: a name in another letter case is found from
// the listing, and the directory is listed again when a look-up fails and it
// may have changed. The clock of the listing moment is the test's; the
// directory's time of change is set by the test.
#include "symbols/directory_listing_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include "platform/windows/win32.h"
#endif

#include "tool_runner.h"

namespace qmx {
namespace {

using testing::ScratchDirectory;

constexpr std::int64_t SECOND = 1'000'000'000;
constexpr std::int64_t CHANGED_AT = 1'700'000'000 * SECOND + 250'000'000;  // the directory's time of change

#if defined(_WIN32)
// The directory's last-write time, which FILETIME counts in 100-nanosecond
// ticks since 1601.
void set_time_of_change(const std::string& directory, std::int64_t ns) {
    const HANDLE handle =
        ::CreateFileA(directory.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
    const std::uint64_t ticks = static_cast<std::uint64_t>(ns / 100) + 116'444'736'000'000'000ull;
    const ::FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool set = ::SetFileTime(handle, nullptr, &time, &time);
    ::CloseHandle(handle);
    ASSERT_TRUE(set);
}
#else
void set_time_of_change(const std::string& directory, std::int64_t ns) {
    const timespec times[2] = {{ns / SECOND, ns % SECOND}, {ns / SECOND, ns % SECOND}};
    ASSERT_EQ(::utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
}
#endif

class DirectoryListings : public ::testing::Test {
protected:
    // The directory "syms" with its time of change at CHANGED_AT, listed at
    // `listing_moment`.
    void SetUp() override {
        std::filesystem::create_directory(directory());
        set_time_of_change(directory(), CHANGED_AT);
    }
    std::string directory() const { return scratch.file("syms"); }
    std::string path(const std::string& name) const { return scratch.path() + "\\syms\\" + name; }
    // Adds a file; the directory keeps its time of change when `same_tick`.
    void add(const std::string& name, bool same_tick) {
        scratch.write("syms/" + name, std::string("x"));
        if (same_tick) set_time_of_change(directory(), CHANGED_AT);
    }

    ScratchDirectory scratch;
    std::int64_t listing_moment = CHANGED_AT + 100 * SECOND;
    DirectoryListingCache cache{[this] { return listing_moment; }};
};

TEST_F(DirectoryListings, FindsTheNameThatDiffersInLetterCaseAlone) {
    add("qmxKrn.DBG", false);
    add("QMXKRN.dbgx", false);
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), path("qmxKrn.DBG"));
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbx")), std::nullopt);
}

TEST_F(DirectoryListings, SlashesSeparateDirectoriesToo) {
    add("qmxkrn.dbg", false);
    EXPECT_EQ(cache.find_case_variant(directory() + "/QMXKRN.dbg"), directory() + "/qmxkrn.dbg");
}

TEST_F(DirectoryListings, AFileAddedAfterTheListingIsFoundOnceTheDirectoryHasChanged) {
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), std::nullopt);
    add("qmxkrn.dbg", false);
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), path("qmxkrn.dbg"));
}

// A listing made long after the directory's last change is kept while the
// directory stays as it was: a file added without changing its time is not
// seen. This is the listing that spares a run from listing the directory at
// every request.
TEST_F(DirectoryListings, AListingIsKeptWhileTheDirectoryLooksUnchanged) {
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), std::nullopt);
    add("qmxkrn.dbg", true);
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), std::nullopt);
    add("other.dbg", false);
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), path("qmxkrn.dbg"));
}

// A change in the same tick of the file clock as the listing leaves the
// directory's time as it was; a directory whose time lies within a second of
// the listing moment is therefore listed again at every failed look-up.
TEST_F(DirectoryListings, ADirectoryChangedWithinASecondOfItsListingIsListedAgain) {
    for (const std::int64_t moment : {CHANGED_AT, CHANGED_AT + SECOND - 1, CHANGED_AT - SECOND}) {
        SCOPED_TRACE(moment - CHANGED_AT);
        std::filesystem::remove_all(directory());
        SetUp();
        DirectoryListingCache listings([moment] { return moment; });
        EXPECT_EQ(listings.find_case_variant(path("QMXKRN.dbg")), std::nullopt);
        add("qmxkrn.dbg", true);
        EXPECT_EQ(listings.find_case_variant(path("QMXKRN.dbg")), path("qmxkrn.dbg"));
    }
}

TEST_F(DirectoryListings, ADirectoryReplacedByAnotherIsListedAgain) {
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), std::nullopt);
    std::filesystem::rename(directory(), scratch.file("old"));
    std::filesystem::create_directory(directory());
    add("qmxkrn.dbg", false);
    set_time_of_change(directory(), CHANGED_AT);
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), path("qmxkrn.dbg"));
}

TEST_F(DirectoryListings, AnAnswerWhoseFileHasGoneIsLookedForAgain) {
    add("qmxkrn.dbg", false);
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), path("qmxkrn.dbg"));
#if defined(_WIN32)
    // wine leaves a file as it was when renamed to a name that differs in
    // letter case alone: the file goes, and one of the other name is made.
    std::filesystem::remove(scratch.file("syms/qmxkrn.dbg"));
    add("QmxKrn.dbg", false);
#else
    std::filesystem::rename(scratch.file("syms/qmxkrn.dbg"), scratch.file("syms/QmxKrn.dbg"));
#endif
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), path("qmxkrn.dbg"));  // as listed
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg"), true), path("QmxKrn.dbg"));
}

TEST_F(DirectoryListings, AGoneAnswerInAnUnchangedDirectoryIsNoAnswer) {
    add("qmxkrn.dbg", false);
    set_time_of_change(directory(), CHANGED_AT);
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), path("qmxkrn.dbg"));
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg"), true), std::nullopt);
}

// A directory that cannot be listed answers nothing, as if no name matched;
// once it can be listed, it is.
TEST_F(DirectoryListings, ADirectoryThatCannotBeListedAnswersNothing) {
    const std::string missing = scratch.path() + "\\later\\QMXKRN.dbg";
    EXPECT_EQ(cache.find_case_variant(missing), std::nullopt);
    EXPECT_EQ(cache.find_case_variant(missing), std::nullopt);
    std::filesystem::create_directory(scratch.file("later"));
    scratch.write("later/qmxkrn.dbg", std::string("x"));
    EXPECT_EQ(cache.find_case_variant(missing), scratch.path() + "\\later\\qmxkrn.dbg");
}

TEST_F(DirectoryListings, ADirectoryWithoutReadPermissionAnswersNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "takes the read permission away with chmod; Windows keeps permissions in access control lists";
#endif
    add("qmxkrn.dbg", false);
    ASSERT_EQ(::chmod(directory().c_str(), 0300), 0);
    if (::access(directory().c_str(), R_OK) == 0) {
        ::chmod(directory().c_str(), 0700);
        GTEST_SKIP() << "this user reads directories without read permission (privileged)";
    }
    EXPECT_EQ(cache.find_case_variant(path("QMXKRN.dbg")), std::nullopt);
    ::chmod(directory().c_str(), 0700);
}

}  // namespace
}  // namespace qmx
