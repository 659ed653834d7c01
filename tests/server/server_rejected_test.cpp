// Uploads that are no trap files: answered 422 with the reason, never
// stored as traps, listed on the rejected files' page with their bytes; the
// home page's default release is the newest received of those with five
// traps, not the highest number.
#include <random>

#include "server_world.h"
#include "store/crash_store.h"
#include "store/sha256.h"

namespace qmx {
namespace {

using namespace server_testing;

Bytes random_bytes() {
    std::mt19937 random(4000);
    Bytes bytes(4000);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

class RejectedUploads : public ServerTest {
protected:
    RejectedUploads() { server = serve({"--upload-token-file", "token"}); }
    HttpAnswer upload(const Bytes& bytes) const {
        return http(server->url("/api/traps"), "POST", text_of(bytes),
                    {upload_header(), "Content-Type: application/octet-stream"});
    }
    std::int64_t count(const std::string& sql) const {
        store::CrashStore crash_store = store::CrashStore::open(dir.file("store.sqlite"), false);
        return store::as_int(crash_store.database().query(sql).at(0).at(0));
    }
    std::unique_ptr<Server> server;
};

TEST_F(RejectedUploads, RandomBytesAreRefusedWith422AndKeptApart) {
    const Bytes junk = random_bytes();
    const HttpAnswer answer = upload(junk);
    EXPECT_EQ(answer.status, 422) << answer.body;
    EXPECT_EQ(server_answer(answer.body)["error"], "not a trap file: the dump time is no date (month 36814)");
    EXPECT_EQ(count("SELECT count(*) FROM traps"), 5);
    EXPECT_EQ(count("SELECT count(*) FROM traps WHERE release_number = 3013"), 0);
    // Listed on its page, its bytes there to take.
    const HttpAnswer page = http(server->url("/rejected"));
    ASSERT_EQ(page.status, 200);
    const auto rows = rows_of(page.body, "rejected");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 7u);
    EXPECT_EQ(rows[0][1], "4000");
    EXPECT_EQ(rows[0][2], "1");
    EXPECT_EQ(rows[0][3], "upload");
    EXPECT_EQ(rows[0][4], "upload.trp");
    EXPECT_EQ(rows[0][5], "the dump time is no date (month 36814)");
    store::Sha256 hash;
    hash.update(junk);
    const std::string id = hash.hex_digest();
    EXPECT_EQ(rows[0][6], id.substr(0, 16));
    const HttpAnswer bytes = http(server->url("/rejected/" + id.substr(0, 10)));
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.body, text_of(junk));
    EXPECT_EQ(http(server->url("/rejected/0000000000")).status, 404);
    // The home page still shows the releases of the traps.
    EXPECT_EQ(http(server->url("/")).body.find("0bc5"), std::string::npos);
}

TEST_F(RejectedUploads, TheHomePageShowsTheNewestReceivedReleaseOfFiveTraps) {
    // 001a has 2 traps, 001b 3: two more of 001b make it 5.
    for (std::uint32_t pid : {300u, 301u}) {
        ASSERT_EQ(upload(fault_file(SQL_EXECUTE + 0x25, pid, DAY_6, 0x001b)).status, 201);
    }
    {
        store::CrashStore crash_store = store::CrashStore::open(dir.file("store.sqlite"), false);
        crash_store.database().execute("UPDATE traps SET added = ?", {std::string("2026-12-01T00:00:00Z")});
    }
    // A trap of a release no site runs, received last.
    const HttpAnswer stray = upload(fault_file(SQL_EXECUTE + 0x25, 302, DAY_6, 0x0bc5));
    ASSERT_EQ(stray.status, 201) << stray.body;
    const std::string home = http(server->url("/")).body;
    EXPECT_NE(home.find("<option value=\"001b\" selected>"), std::string::npos) << home;
    EXPECT_NE(home.find("in release 001b"), std::string::npos);
    // Asked for, it is there.
    EXPECT_NE(http(server->url("/?release=0bc5")).body.find("<option value=\"0bc5\" selected>"), std::string::npos);
}

}  // namespace
}  // namespace qmx
