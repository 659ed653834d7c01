// Stores over HTTP and HTTPS, served by the test's own server on a loopback
// port: each needed file fetched once for a whole batch and kept in the
// cache, none fetched again while it is there; every fault of the server
// said on standard error, the lookup going on to the directory, nothing
// wrong kept in the cache. The Windows build has no HTTP client.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <algorithm>
#include <chrono>
#include <regex>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "symbol_store_world.h"
#include "symbol_server.h"
#include "tool_runner.h"

namespace qmx {
namespace {

using testing::run_tool;
using testing::ScratchDirectory;
using testing::ToolRun;
using namespace testing::stores;

// These relative paths serve twice: after "/store/" they are the request the server sees, and
// after "cache/" they are the place of the file in the cache. A symbol file can stand under its
// time stamp (the key) or under a release label.
const std::string SYS_A = "QMXSYS.dbg/" + RELEASE_A.key + "/QMXSYS.dbg";
const std::string SYS_B = "QMXSYS.dbg/" + RELEASE_B.key + "/QMXSYS.dbg";
const std::string SYS_RELEASE_A = "QMXSYS.dbg/release-001a/QMXSYS.dbg";
const std::string SRV_RELEASE_A = "QMXSRV.dbg/release-001a/QMXSRV.dbg";
const std::string SRV_RELEASE_B = "QMXSRV.dbg/release-001b/QMXSRV.dbg";

// Takes a copy, so a caller's list keeps its own order. Used where the order is not fixed:
// parallel fetches and directory walks.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Gives each test its own scratch directory with two releases' symbol files, a store that the tool
// itself filled from them, and a running server. Tests name files relative to that directory, and
// most compare a run through the store with a run that reads directory "a" alone.
class HttpStore : public ::testing::Test {
protected:
    // The order matters: the symbol directories must exist before the tool adds them, the working
    // directory must be set before the first run, and the store must be filled before the server
    // starts.
    void SetUp() override {
        write_symbol_directory(dir, "a", RELEASE_A);
        write_symbol_directory(dir, "b", RELEASE_B);
        std::filesystem::create_directories(dir.file("empty"));
        dir.write("a.trp", trap_file(RELEASE_A));
        dir.write("b.trp", trap_file(RELEASE_B));
        // Arguments such as "store", "cache" and "a.trp" are relative, so they resolve here, and
        // the messages can be compared with the short name "cache" instead of a scratch path.
        options.working_directory = dir.path();
        // Only the loopback server is asked, whatever proxy the machine names.
        options.environment["no_proxy"] = "*";
        options.environment["NO_PROXY"] = "*";
        // The label 001a becomes the folder release-001a that SYS_RELEASE_A and SRV_RELEASE_A
        // name.
        ASSERT_EQ(run({"--symbol-store-add", "store", "--release", "001a", "a"}).status, 0);
        ASSERT_EQ(run({"--symbol-store-add", "store", "--release", "001b", "b"}).status, 0);
        // A failed ASSERT in SetUp keeps gtest from running the test body, so the tests may
        // dereference the optional without a check.
        server.emplace(dir.file("store"), dir, "server");
        ASSERT_TRUE(server->listening()) << "python3 symbol_server.py did not start";
    }
    ToolRun run(const std::vector<std::string>& arguments) { return run_tool(arguments, options); }

    // The symbol files the cache holds (without the marks of missing files
    // and of failed fetches).
    std::vector<std::string> cached_files() const {
        // A cache that was never made gives an empty list, so a test that expects nothing cached
        // holds whether or not the tool made the folder.
        std::vector<std::string> files;
        if (!std::filesystem::exists(dir.file("cache"))) return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("cache"))) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = std::filesystem::relative(entry.path(), dir.file("cache")).string();
            // Only these two kinds of mark are left out. Any other regular file, such as a partly
            // written one left behind, is listed and breaks the exact comparisons.
            if (relative.find(".miss-") == std::string::npos && relative.find(".fail-") == std::string::npos) {
                files.push_back(relative);
            }
        }
        return sorted(files);
    }

    // Declared before the server, so destroyed after it: the server is gone before its directory
    // is.
    ScratchDirectory dir;
    testing::ToolOptions options;
    std::optional<SymbolServer> server;
};

// The reports from the local directories are the reference. These single runs return 4 although
// they write their report; the batch below must return 0.
TEST_F(HttpStore, ABatchFetchesEachFileOnceColdAndNoneWarm) {
    ASSERT_EQ(run({"-p", "a", "a.trp", "a-expected.txt"}).status, 4);
    ASSERT_EQ(run({"-p", "b", "b.trp", "b-expected.txt"}).status, 4);
    // Each release twice, so that two runs need each file.
    dir.write("a2.trp", trap_file(RELEASE_A));
    // Four traps need two files each, the executable by its release and QMXSYS by its key. That
    // makes 8 needs but only 4 different files, so fetching without sharing would show up as extra
    // requests.
    dir.write("b2.trp", trap_file(RELEASE_B));
    // The directory given with -p is empty, so a correct report can only come from the store or
    // the cache.
    const std::vector<std::string> batch{"--batch",        "-j",     "4",     "--symbol-store", server->url("store"),
                                         "--symbol-cache", "cache",  "-p",    "empty",          "a.trp",
                                         "b.trp",          "a2.trp", "b2.trp"};
    for (const char* out : {"cold", "warm"}) {
        std::vector<std::string> arguments = batch;
        // Goes in right after --batch, giving "--batch -o cold -j 4 ...". Each pass writes to its
        // own folder, so the warm pass cannot be judged by the cold pass's reports.
        arguments.insert(arguments.begin() + 1, {"-o", out});
        const ToolRun ran = run(arguments);
        EXPECT_EQ(ran.status, 0) << out;
        EXPECT_EQ(ran.standard_error, "") << out;
        for (const char* name : {"a", "b", "a2", "b2"}) {
            // The first letter picks the release: "a" and "a2" must both equal a-expected.txt.
            const std::string expected = name[0] == 'a' ? "a-expected.txt" : "b-expected.txt";
            const std::optional<std::string> report = dir.read_text(std::string(out) + "/" + name + ".txt");
            ASSERT_TRUE(report) << out << " " << name;
            EXPECT_EQ(*report, *dir.read_text(expected)) << out << " " << name;
        }
        if (std::string(out) == "cold") {
            // Lists are compared, not sets, so a file fetched twice fails the test. QMXSYS by its
            // release is not asked for, because its key already found it.
            EXPECT_EQ(sorted(server->requests()), sorted({"/store/" + SYS_A, "/store/" + SYS_B,
                                                          "/store/" + SRV_RELEASE_A, "/store/" + SRV_RELEASE_B}));
        } else {
            EXPECT_EQ(server->requests(), std::vector<std::string>());
        }
        // Empties the log so that the warm pass is judged by its own requests.
        server->forget_requests();
    }
    EXPECT_EQ(cached_files(), sorted({SYS_A, SYS_B, SRV_RELEASE_A, SRV_RELEASE_B}));
    struct stat facts {};
    ASSERT_EQ(::stat(dir.file("cache/QMXSYS.dbg").c_str(), &facts), 0);
    // The mask keeps the permission bits alone. The folders must be made for the owner only, since
    // the tool refuses a cache folder that others may write to.
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(dir.file("cache/QMXSYS.dbg/" + RELEASE_A.key).c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
}

TEST_F(HttpStore, ACachedFileIsCheckedAgainWhenItIsRead) {
    // Fills the cache; the directory is empty, so the later run has only the cache and the store
    // to draw on.
    ASSERT_EQ(run({"--symbol-store", server->url("store"), "--symbol-cache", "cache", "-p", "empty", "a.trp"}).status,
              4);
    server->forget_requests();
    // Another file comes to stand under A's key in the cache.
    dir.write("cache/" + SYS_A, symbol_files(RELEASE_B).at("QMXSYS.dbg"));
    const ToolRun again =
        run({"--symbol-store", server->url("store"), "--symbol-cache", "cache", "-p", "empty", "a.trp"});
    // The right output here proves that B's file was not used for A's trap.
    EXPECT_EQ(again.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    EXPECT_EQ(again.standard_error, "qmxtrap: symbol cache cache: " + SYS_A + ": its time stamp is " + RELEASE_B.key +
                                        ", not " + RELEASE_A.key + "; fetching it again\n");
    // Only the bad entry is fetched. The executable's file is still good in the cache and causes
    // no request.
    EXPECT_EQ(server->requests(), std::vector<std::string>{"/store/" + SYS_A});
    // The new fetch also replaces the wrong entry, so the next run would find the right bytes
    // under the key.
    EXPECT_EQ(dir.read("cache/" + SYS_A), dir.read("a/QMXSYS.dbg"));
}

// A fault of the server, for every file a.trp needs, with the message it
// gives; the directory then gives the right files.
struct HttpFault {
    // Becomes the end of the test's name, so it must be unique and hold only characters gtest
    // allows there.
    std::string name;
    // The first part of the URL path, by which the server chooses how to misbehave.
    std::string prefix;
    // Extra arguments for the tool, such as a low limit that makes the fault appear quickly.
    std::vector<std::string> options;
    std::string message;  // the whole reason, or its beginning where libcurl words it
    // When false, only the beginning and the closing "; looking further" are compared, since the
    // text between them may vary.
    bool whole = true;
};

class HttpFaults : public HttpStore, public ::testing::WithParamInterface<HttpFault> {};

// Runs once for each fault. The store is asked first and fails for every file, so output and
// status must equal those of a run with the directory alone, with one line on standard error for
// each failed lookup.
TEST_P(HttpFaults, SayWhyFallBackAndCacheNothing) {
    const HttpFault& fault = GetParam();
    std::vector<std::string> arguments{"--symbol-store", server->url(fault.prefix), "--symbol-cache", "cache"};
    arguments.insert(arguments.end(), fault.options.begin(), fault.options.end());
    arguments.insert(arguments.end(), {"-p", "a", "a.trp"});
    const ToolRun ran = run(arguments);
    const ToolRun expected = run({"-p", "a", "a.trp"});
    EXPECT_EQ(ran.standard_output, expected.standard_output);
    EXPECT_EQ(ran.status, expected.status);
    // The executable by the release; QMXSYS by its key, then the release.
    std::vector<std::string> lines;
    std::istringstream errors(ran.standard_error);
    for (std::string line; std::getline(errors, line);) lines.push_back(line);
    const std::vector<std::string> files{SRV_RELEASE_A, SYS_A, SYS_RELEASE_A};
    // Must be an ASSERT: the loop below indexes lines by the position in files.
    ASSERT_EQ(lines.size(), files.size()) << ran.standard_error;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // For NotFound the first line reads "qmxtrap: symbol store", the URL, SRV_RELEASE_A, then
        // "not in the store (HTTP status 404); looking further". Lines are matched by position, so
        // their order is checked as well.
        const std::string start = "qmxtrap: symbol store " + server->url(fault.prefix) + ": " + files[i] + ": ";
        const std::string end = "; looking further";
        if (fault.whole) {
            EXPECT_EQ(lines[i], start + fault.message + end);
        } else {
            EXPECT_TRUE(lines[i].starts_with(start + fault.message) && lines[i].ends_with(end)) << lines[i];
        }
    }
    // Holds for the cut and oversized bodies too: a transfer that began but did not finish well
    // must leave no entry.
    EXPECT_EQ(cached_files(), std::vector<std::string>());
    // The tool's own messages begin with "qmxtrap:", so the form with a hyphen matches none of
    // them.
    EXPECT_EQ(ran.standard_error.find("qmxtrap-"), std::string::npos);
}

// The default cap is 64 * 1024 * 1024 = 67108864 bytes; the "big" case lowers it to 1000 with an
// option. The function at the end names each test after its case, as in
// SayWhyFallBackAndCacheNothing/NotFound.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpFaults,
    ::testing::Values(
        HttpFault{"NotFound", "missing", {}, "not in the store (HTTP status 404)"},
        HttpFault{"ServerError", "error", {}, "HTTP status 500"},
        HttpFault{"Slow", "slow", {"--symbol-timeout=1"}, "timed out (", false},
        HttpFault{"CutShort", "cut", {}, "transfer closed with ", false},
        HttpFault{"LargerThanTheCap", "big", {"--symbol-max-size=1000"}, "larger than the size cap of 1000 bytes"},
        HttpFault{"LargerThanTheDefaultCap", "huge", {}, "larger than the size cap of 67108864 bytes"},
        HttpFault{"EncodedBody", "gzipped", {}, "sent with Content-Encoding gzip, which is refused"},
        HttpFault{"EndlessRedirects", "loop", {}, "more than 5 redirects"}),
    [](const ::testing::TestParamInfo<HttpFault>& info) { return info.param.name; });

// A 404 leaves a mark in the cache, and while the mark is fresh the file is not asked for again.
// The three requests are the executable by release, QMXSYS by key, and QMXSYS by release.
TEST_F(HttpStore, AMissingFileIsRememberedForTheMissTtl) {
    const std::vector<std::string> arguments{
        "--symbol-store", server->url("missing"), "--symbol-cache", "cache", "-p", "a", "a.trp"};
    ASSERT_EQ(run(arguments).status, 4);
    EXPECT_EQ(server->requests().size(), 3u);
    server->forget_requests();
    const ToolRun remembered = run(arguments);
    // A remembered miss is silent, unlike a remembered failure, which repeats its reason on
    // standard error.
    EXPECT_EQ(remembered.standard_error, "");
    EXPECT_EQ(server->requests(), std::vector<std::string>());
    std::vector<std::string> no_ttl = arguments;
    // With a lifetime of 0 the marks left by the runs before do not count, so all three files are
    // asked for anew.
    no_ttl.insert(no_ttl.begin(), "--symbol-cache-miss-ttl=0");
    run(no_ttl);
    EXPECT_EQ(server->requests().size(), 3u);
}

// The newline that ends the text adds no empty last element, so three messages give three elements
// and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// A fetch the store failed (an error of the server, a timeout) is not tried
// again for the fail TTL, by any run that shares the cache, and says so;
// 0 tries it every time.
TEST_F(HttpStore, AFailedFetchIsRememberedForTheFailTtl) {
    const std::string url = server->url("error");
    const std::vector<std::string> arguments{"--symbol-store", url, "--symbol-cache", "cache", "-p", "a", "a.trp"};
    const std::string expected = run({"-p", "a", "a.trp"}).standard_output;
    const std::vector<std::string> files{SRV_RELEASE_A, SYS_A, SYS_RELEASE_A};
    // Kept to the end of the test: its messages are the reference for the run that ignores the
    // marks.
    const ToolRun first = run(arguments);
    EXPECT_EQ(first.standard_output, expected);
    EXPECT_EQ(server->requests().size(), 3u);
    server->forget_requests();
    const ToolRun remembered = run(arguments);
    // The failed store must not change the result: the directory still gives the files when the
    // fetch is skipped.
    EXPECT_EQ(remembered.standard_output, expected);
    EXPECT_EQ(server->requests(), std::vector<std::string>());
    const std::vector<std::string> lines = lines_of(remembered.standard_error);
    ASSERT_EQ(lines.size(), files.size()) << remembered.standard_error;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A regular expression because the age in seconds depends on how fast the runs follow each
        // other. The parentheses of the message are escaped, or they would be read as groups.
        const std::regex line("qmxtrap: symbol store " + url + ": " + files[i] +
                              ": the fetch failed [0-9]+ s ago \\(HTTP status 500\\); not tried again for 60 s "
                              "\\(--symbol-cache-fail-ttl\\); looking further");
        EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
    }
    std::vector<std::string> no_ttl = arguments;
    no_ttl.insert(no_ttl.begin(), "--symbol-cache-fail-ttl=0");
    // The messages equal those of the first run, without "failed ... s ago", which shows that the
    // fetches were really tried again.
    EXPECT_EQ(run(no_ttl).standard_error, first.standard_error);
    EXPECT_EQ(server->requests().size(), 3u);
    // A missing file is no failure: its mark is the miss TTL's alone.
    server->forget_requests();
    // Only the miss lifetime is 0 here; the fail lifetime keeps its default. Were a 404 recorded
    // as a failure, the second run would ask for nothing and the count would be 3, not 3 + 3 = 6.
    const std::vector<std::string> missing{
        "--symbol-store", server->url("missing"), "--symbol-cache", "cache", "--symbol-cache-miss-ttl=0", "-p", "a",
        "a.trp"};
    run(missing);
    run(missing);
    EXPECT_EQ(server->requests().size(), 6u);
    EXPECT_EQ(cached_files(), std::vector<std::string>());
}

// A store that sends a byte a second is left within the low-speed time,
// long before the fetch's own timeout (60 s).
TEST_F(HttpStore, ATricklingStoreIsLeftWithinTheLowSpeedTime) {
    const std::string url = server->url("trickle");
    // The steady clock is used because a change of the system time cannot distort the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    const ToolRun ran = run({"--symbol-store", url, "--symbol-cache", "cache", "-p", "a", "a.trp"});
    // Taken before the comparison run below, so that run's time is not counted.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ran.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    // The executable's and QMXSYS's key together, then QMXSYS's release.
    EXPECT_LT(took, std::chrono::seconds(40));
    const std::vector<std::string> lines = lines_of(ran.standard_error);
    const std::vector<std::string> files{SRV_RELEASE_A, SYS_A, SYS_RELEASE_A};
    ASSERT_EQ(lines.size(), files.size()) << ran.standard_error;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // One byte a second is far below the 1024 demanded, so the message must give the speed as
        // the reason and not the timeout.
        EXPECT_EQ(lines[i], "qmxtrap: symbol store " + url + ": " + files[i] +
                                ": too slow (fewer than 1024 bytes a second for 10 seconds); looking further");
    }
    EXPECT_EQ(cached_files(), std::vector<std::string>());
}

TEST_F(HttpStore, AFetchedFileOfTheWrongStampIsRefusedAndNotCached) {
    // The server answers A's key with B's file; the release's name is
    // answered with A's (any stamp will do for a release).
    const ToolRun ran =
        run({"--symbol-store", server->url("wrong-stamp"), "--symbol-cache", "cache", "-p", "empty", "a.trp"});
    // The directory is empty, so QMXSYS can only have come from its release name, after the file
    // under the key was refused.
    EXPECT_EQ(ran.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    EXPECT_EQ(ran.standard_error, "qmxtrap: symbol store " + server->url("wrong-stamp") + ": " + SYS_A +
                                      ": the file fetched is refused: its time stamp is " + RELEASE_B.key + ", not " +
                                      RELEASE_A.key + "; looking further\n");
    // The path of the key is absent: B's file must not be kept under A's key, where later runs
    // would meet it.
    EXPECT_EQ(cached_files(), sorted({SRV_RELEASE_A, SYS_RELEASE_A}));
}

// A key fixes the stamp a file must have, so the wrong stamp is enough to refuse it. A release
// name fixes none, so there the file's records must be checked.
TEST_F(HttpStore, ACompressedFileIsNoSymbolFileUnderAKeyOrARelease) {
    // gzip's bytes begin with a stamp of 1601 (mtime 0), not 0: only its
    // records tell the release's file apart from a symbol table.
    const std::string url = server->url("gzip-bytes");
    const ToolRun ran = run({"--symbol-store", url, "--symbol-cache", "cache", "-p", "a", "a.trp"});
    EXPECT_EQ(ran.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    std::vector<std::string> lines;
    std::istringstream errors(ran.standard_error);
    for (std::string line; std::getline(errors, line);) lines.push_back(line);
    // Guards the fixed indexes 0 to 2 used below.
    ASSERT_EQ(lines.size(), 3u) << ran.standard_error;
    const std::string refused = "qmxtrap: symbol store " + url + ": ";
    EXPECT_TRUE(lines[0].starts_with(refused + SRV_RELEASE_A +
                                     ": the file fetched is refused: no symbol table: its record at byte 8 runs "
                                     "past its end ("))
        << lines[0];
    // The key's file is refused for its stamp, which is reported in place of the broken record
    // that the same bytes give under a release name.
    EXPECT_EQ(lines[1], refused + SYS_A + ": the file fetched is refused: its time stamp is 16010101T0000Z, not " +
                            RELEASE_A.key + "; looking further");
    EXPECT_TRUE(lines[2].starts_with(refused + SYS_RELEASE_A +
                                     ": the file fetched is refused: no symbol table: its record at byte 8 runs "
                                     "past its end ("))
        << lines[2];
    EXPECT_EQ(cached_files(), std::vector<std::string>());
}

TEST_F(HttpStore, ACacheThatIsNotPrivateIsRefused) {
    ASSERT_EQ(::mkdir(dir.file("cache").c_str(), 0700), 0);
    // mkdir's mode is cut down by the umask, so a separate chmod is needed to get exactly 0777.
    ASSERT_EQ(::chmod(dir.file("cache").c_str(), 0777), 0);
    const std::string url = server->url("store");
    const ToolRun ran = run({"--symbol-store", url, "--symbol-cache", "cache", "-p", "a", "a.trp"});
    EXPECT_EQ(ran.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    // The whole text is compared: a refused cache gives a single line for the store, not one for
    // each file.
    EXPECT_EQ(ran.standard_error, "qmxtrap: symbol store " + url +
                                      ": the cache cache is refused: it is not private (another user's, or others "
                                      "may write to it); looking further\n");
    // The cache is judged before any fetch, so with a refused cache the server is not asked at
    // all.
    EXPECT_EQ(server->requests(), std::vector<std::string>());
    EXPECT_EQ(cached_files(), std::vector<std::string>());
    // Nor a folder in it, another user's or writable by others.
    ASSERT_EQ(::chmod(dir.file("cache").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("cache/QMXSYS.dbg").c_str(), 0700), 0);
    // Write permission for the group is enough to have the folder refused, even inside a private
    // cache.
    ASSERT_EQ(::chmod(dir.file("cache/QMXSYS.dbg").c_str(), 0770), 0);
    const ToolRun folder = run({"--symbol-store", url, "--symbol-cache", "cache", "-p", "a", "a.trp"});
    EXPECT_EQ(folder.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    // Searched for, not compared whole, because only the message about the key's file is of
    // interest here.
    EXPECT_NE(folder.standard_error.find(SYS_A + ": cannot make the cache directory cache/QMXSYS.dbg/" + RELEASE_A.key +
                                         ": QMXSYS.dbg is not private (another user's, or others may write to it), "
                                         "which is refused; looking further\n"),
              std::string::npos)
        << folder.standard_error;
    // The refusal is limited to the bad folder: the executable's file lies in another one and is
    // cached as usual.
    EXPECT_EQ(cached_files(), std::vector<std::string>{SRV_RELEASE_A});
    // Another user's folder, of mode 0700 (root alone can give it away).
    if (::geteuid() == 0) {
        // Back to 0700 first, so that the owner is the only thing left to refuse.
        ASSERT_EQ(::chmod(dir.file("cache/QMXSYS.dbg").c_str(), 0700), 0);
        // The tests run as root in this branch, so any id but 0 makes the folder another user's.
        ASSERT_EQ(::chown(dir.file("cache/QMXSYS.dbg").c_str(), 65534, 65534), 0);
        const ToolRun owned = run({"--symbol-store", url, "--symbol-cache", "cache", "-p", "a", "a.trp"});
        EXPECT_EQ(owned.standard_output, run({"-p", "a", "a.trp"}).standard_output);
        EXPECT_NE(owned.standard_error.find(SYS_A + ": cannot make the cache directory cache/QMXSYS.dbg/" +
                                            RELEASE_A.key + ": QMXSYS.dbg is not private"),
                  std::string::npos)
            << owned.standard_error;
    }
}

TEST_F(HttpStore, ACachedEntryThatIsALinkOrWritableByOthersIsFetchedAgain) {
    const std::vector<std::string> arguments{
        "--symbol-store", server->url("store"), "--symbol-cache", "cache", "-p", "empty", "a.trp"};
    const std::string expected = run({"-p", "a", "a.trp"}).standard_output;
    // Fills the cache with good entries, which are then spoiled one by one.
    ASSERT_EQ(run(arguments).standard_output, expected);
    server->forget_requests();
    // The key's file a link to the right file elsewhere, the release's
    // executable file writable by others.
    std::filesystem::remove(dir.file("cache/" + SYS_A));
    // The link leads to the right bytes, so the content gives no cause for refusal; being a link
    // must be enough. The old entry has to be removed first, as a link cannot be made over an
    // existing name.
    std::filesystem::create_symlink(dir.file("a/QMXSYS.dbg"), dir.file("cache/" + SYS_A));
    // The content stays right here as well; only the permission bits are wrong.
    ASSERT_EQ(::chmod(dir.file("cache/" + SRV_RELEASE_A).c_str(), 0666), 0);
    const ToolRun again = run(arguments);
    EXPECT_EQ(again.standard_output, expected);
    EXPECT_EQ(again.standard_error,
              "qmxtrap: symbol cache cache: " + SRV_RELEASE_A + ": " + SRV_RELEASE_A +
                  " is not private (another user's, or others may write to it), which is refused; fetching it again\n"
                  "qmxtrap: symbol cache cache: " +
                  SYS_A + ": " + SYS_A + " is a symbolic link, which is not followed; fetching it again\n");
    EXPECT_EQ(sorted(server->requests()), sorted({"/store/" + SYS_A, "/store/" + SRV_RELEASE_A}));
    // Both are plain files of the user's alone now.
    for (const std::string& file : {SYS_A, SRV_RELEASE_A}) {
        struct stat facts {};
        // lstat looks at the entry itself. With stat, a link that was still there would be
        // followed and pass as a regular file.
        ASSERT_EQ(::lstat(dir.file("cache/" + file).c_str(), &facts), 0);
        EXPECT_TRUE(S_ISREG(facts.st_mode)) << file;
        EXPECT_EQ(facts.st_mode & 0777, 0600u) << file;
    }
}

// Nothing is said on standard error: a redirect within one server is no fault.
TEST_F(HttpStore, ARedirectOnTheSameServerIsFollowed) {
    const ToolRun ran = run({"--symbol-store", server->url("redirect"), "--symbol-cache", "cache", "-p", "empty",
                             "--json", "a.json", "a.trp"});
    EXPECT_EQ(ran.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    EXPECT_EQ(ran.standard_error, "");
    EXPECT_EQ(server->requests().size(), 4u);  // two files, each redirected once
    const nlohmann::json document = nlohmann::json::parse(*dir.read("a.json"));
    // The report names the store as it was given on the command line, not the address the redirect
    // led to.
    EXPECT_EQ(document["records"][0]["modules"]["entries"][0]["symbols"]["source"]["store"], server->url("redirect"));
}

// Uses a second server that demands the token, first without one, then with one, then with token
// files or URLs that the tool must turn down before it sends anything.
TEST_F(HttpStore, ABearerTokenIsSentAndNeverShown) {
    const std::string token = "s3cr3t-token-for-the-store";
    SymbolServer guarded(dir.file("store"), dir, "guarded", std::nullopt, token);
    ASSERT_TRUE(guarded.listening());
    // The file ends with a newline while the server expects the bare token, so the run below
    // succeeds only if the newline is not sent as part of it.
    dir.write("token.txt", token + "\n");
    const std::string expected = run({"-p", "a", "a.trp"}).standard_output;
    const ToolRun refused = run({"--symbol-store", guarded.url("auth"), "--symbol-cache", "cache", "-p", "a", "a.trp"});
    EXPECT_EQ(refused.standard_output, expected);
    EXPECT_NE(refused.standard_error.find(": HTTP status 401; looking further"), std::string::npos);
    // Same store and same cache as the refused run, and an empty directory: the earlier 401 must
    // not keep a run that has the token from fetching.
    const ToolRun allowed = run({"--symbol-store", guarded.url("auth"), "--symbol-cache", "cache", "--symbol-auth-file",
                                 "token.txt", "-p", "empty", "a.trp"});
    EXPECT_EQ(allowed.standard_output, expected);
    EXPECT_EQ(allowed.standard_error, "");
    EXPECT_EQ(allowed.standard_output.find(token), std::string::npos);
    // A token file that cannot be read is a usage error that does not show it.
    const ToolRun unreadable = run({"--symbol-store", guarded.url("auth"), "--symbol-auth-file", "none.txt", "a.trp"});
    EXPECT_EQ(unreadable.standard_error, "qmxtrap: cannot read the token file none.txt\n");
    EXPECT_EQ(unreadable.status, 4);
    // Never in the clear over a network: plain http to this machine alone.
    const ToolRun clear =
        run({"--symbol-store", "http://user:pw@192.0.2.1:1/s", "--symbol-auth-file", "token.txt", "a.trp"});
    // The URL was given with a user and password, and the message shows it without them.
    EXPECT_EQ(clear.standard_error,
              "qmxtrap: the token of --symbol-auth-file is sent over https only (or to this machine): "
              "http://192.0.2.1:1/s\n");
    // A usage error also prints the usage text, and that goes to standard output while the reason
    // goes to standard error.
    EXPECT_EQ(clear.standard_output, "qmxtrap [/p path] [/v] infile [outfile]\n");
}

// HTTPS with the test's own authority.
class HttpsStore : public HttpStore {
protected:
    void SetUp() override {
        HttpStore::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the setup would go on with no server or store.
        if (HasFatalFailure()) return;
        // The certificate is signed by itself, so cert.pem serves both as the server's certificate
        // and as the authority given to the tool. The alternative name carries the IP address
        // because the URL uses an address, not a host name. The key has no passphrase, so the
        // server can load it unattended.
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl made no certificate";
        tls.emplace(dir.file("store"), dir, "tls", SymbolServer::Tls{dir.file("cert.pem"), dir.file("key.pem")});
        ASSERT_TRUE(tls->listening());
        tls->use_https();
    }
    std::optional<SymbolServer> tls;
};

TEST_F(HttpsStore, IsVerifiedAgainstTheAuthorityGiven) {
    const std::string expected = run({"-p", "a", "a.trp"}).standard_output;
    const ToolRun verified = run({"--symbol-store", tls->url("store"), "--symbol-cache", "cache", "--symbol-ca-file",
                                  "cert.pem", "-p", "empty", "a.trp"});
    // The directory is empty, so the files came over the verified connection.
    EXPECT_EQ(verified.standard_output, expected);
    EXPECT_EQ(verified.standard_error, "");
    // Without it the server's certificate is refused.
    const ToolRun unverified =
        run({"--symbol-store", tls->url("store"), "--symbol-cache", "other-cache", "-p", "a", "a.trp"});
    // A cache of its own is used for this run, or the files fetched by the verified run would
    // answer and no connection would be made.
    EXPECT_EQ(unverified.standard_output, expected);
    // Only one word is looked for, since the TLS library words the rest.
    EXPECT_NE(unverified.standard_error.find("certificate"), std::string::npos) << unverified.standard_error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("other-cache/" + SYS_A)));
}

TEST_F(HttpsStore, NeverFollowsARedirectToHttp) {
    // The plain server's port is part of the path, which tells the TLS server where to redirect.
    const std::string base = tls->url("to-http/" + std::to_string(server->port()));
    const ToolRun ran =
        run({"--symbol-store", base, "--symbol-cache", "cache", "--symbol-ca-file", "cert.pem", "-p", "a", "a.trp"});
    EXPECT_EQ(ran.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    // The target exists and holds the right file, so following the redirect would succeed. Only
    // the rule against leaving https stops it.
    const std::string first = "qmxtrap: symbol store " + base + ": " + SRV_RELEASE_A +
                              ": redirected to http://127.0.0.1:" + std::to_string(server->port()) + "/store/" +
                              SRV_RELEASE_A + ", which is refused (never from https to http); looking further\n";
    EXPECT_TRUE(ran.standard_error.starts_with(first)) << ran.standard_error;
    EXPECT_EQ(server->requests(), std::vector<std::string>());  // the http server was never asked
    EXPECT_EQ(cached_files(), std::vector<std::string>());
}

}  // namespace
}  // namespace qmx

#else

#include <filesystem>

#include "symbol_store_world.h"
#include "tool_runner.h"

namespace qmx {
namespace {

using namespace testing::stores;

// The Windows build has local stores alone: an HTTP store is passed over
// with a line that says so, and the directory gives the files.
TEST(HttpStoreOnWindows, IsPassedOverWithItsReason) {
    testing::ScratchDirectory dir;
    write_symbol_directory(dir, "a", RELEASE_A);
    dir.write("a.trp", trap_file(RELEASE_A));
    testing::ToolOptions options;
    options.working_directory = dir.path();
    // No server is started: a build without an HTTP client sends no request, so nothing has to
    // listen at this URL.
    const testing::ToolRun ran =
        testing::run_tool({"--symbol-store", "http://127.0.0.1:9/store", "-p", "a", "a.trp"}, options);
    EXPECT_EQ(ran.standard_output, testing::run_tool({"-p", "a", "a.trp"}, options).standard_output);
    // One line covers the whole store, although the trap needs several files.
    EXPECT_EQ(ran.standard_error,
              "qmxtrap: symbol store http://127.0.0.1:9/store: this build has no HTTP client; "
              "HTTP stores are left out; looking further\n");
}

}  // namespace
}  // namespace qmx

#endif
