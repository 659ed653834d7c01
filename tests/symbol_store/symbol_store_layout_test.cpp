// The store's names: keys of time stamps, releases, module names that may
// stand in a path or URL, and URLs as they may be shown.
#include <gtest/gtest.h>

#include "symbol_store/symbol_store_layout.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::file_time_of;

TEST(StoreKey, IsTheStampInUtcToTheMinute) {
    EXPECT_EQ(store_key(file_time_of(2026, 11, 30, 18, 42, 59)), "20261130T1842Z");
    EXPECT_EQ(store_key(file_time_of(1601, 1, 1, 0, 0, 1)), "16010101T0000Z");
    EXPECT_EQ(store_key(0), std::nullopt);
    EXPECT_EQ(store_key(1ull << 63), std::nullopt);  // beyond the calendar
}

TEST(StoreRelease, IsFourHexDigitsAsTheReportPrintsThem) {
    EXPECT_EQ(release_text(0x1a), "001a");
    EXPECT_EQ(parse_release("001a"), "001a");
    EXPECT_EQ(parse_release("1A"), "001a");
    EXPECT_EQ(parse_release("ffff"), "ffff");
    for (const char* refused : {"", "12345", "00g1", "-1", "1/2", "../a"}) {
        EXPECT_EQ(parse_release(refused), std::nullopt) << refused;
    }
}

TEST(StoreModuleName, IsUpperCaseAndNeverLeavesItsFolder) {
    EXPECT_EQ(store_module_name("qmxsys"), "QMXSYS");
    EXPECT_EQ(store_module_name("Qmx_Srv-2$"), "QMX_SRV-2$");
    EXPECT_EQ(store_module_name("my.app"), "MY.APP");
    for (const char* refused :
         {"", ".", "..", "../QMXSYS", "A/B", "A\\B", "A..B", ".hidden", "end.", "a b", "a%2f", "a?b", "a#b", "C:"}) {
        EXPECT_EQ(store_module_name(refused), std::nullopt) << refused;
    }
    EXPECT_EQ(store_module_name(std::string(64, 'A')), std::string(64, 'A'));
    EXPECT_EQ(store_module_name(std::string(65, 'A')), std::nullopt);
}

TEST(StorePaths, FollowTheLayout) {
    EXPECT_EQ(store_relative_path("QMXSYS", "20261130T1842Z"), "QMXSYS.dbg/20261130T1842Z/QMXSYS.dbg");
    EXPECT_EQ(store_path("/srv/store/", "QMXSYS.dbg/release-001a/QMXSYS.dbg"),
              "/srv/store/QMXSYS.dbg/release-001a/QMXSYS.dbg");
    EXPECT_EQ(store_path("store", "X"), "store/X");
    EXPECT_TRUE(is_http_store("http://127.0.0.1:8080/symbols"));
    EXPECT_TRUE(is_http_store("https://127.0.0.1/symbols"));
    EXPECT_FALSE(is_http_store("httpdocs/symbols"));
    EXPECT_FALSE(is_http_store("ftp://127.0.0.1/symbols"));
}

TEST(ShownStore, LeavesOutAUserAndPassword) {
    EXPECT_EQ(shown_store("https://user:secret@127.0.0.1:8443/symbols"), "https://127.0.0.1:8443/symbols");
    EXPECT_EQ(shown_store("http://127.0.0.1/a@b"), "http://127.0.0.1/a@b");
    EXPECT_EQ(shown_store("/srv/user@host/store"), "/srv/user@host/store");
}

TEST(StampProblem, SaysWhyAFileCannotStandUnderItsKey) {
    const testing::Bytes file = testing::build_symbol_file(file_time_of(2026, 11, 30, 18, 42, 10), {});
    EXPECT_EQ(stamp_problem(file, file.size(), "20261130T1842Z"), "");
    EXPECT_EQ(stamp_problem(file, file.size(), std::nullopt), "");
    EXPECT_EQ(stamp_problem(file, file.size(), "20261130T1843Z"),
              "its time stamp is 20261130T1842Z, not 20261130T1843Z");
    EXPECT_EQ(stamp_problem(std::span(file).first(5), 5, "20261130T1842Z"),
              "cut short: 5 bytes, less than its 8-byte time stamp");
    const testing::Bytes zero = testing::build_symbol_file(0, {});
    EXPECT_EQ(stamp_problem(zero, zero.size(), std::nullopt), "its time stamp is 0");
}

}  // namespace
}  // namespace qmx
