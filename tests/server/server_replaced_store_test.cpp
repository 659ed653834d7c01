// The store's file replaced under a running server (a backup moved into its
// place): uploads and marks are refused with 503 and the log says why,
// reads go on from the file the server has open, and the file put in place
// is left as it was, whole, for the server started again.
#include <filesystem>

#include "server_world.h"
#include "store/crash_store.h"

namespace qmx {
namespace {

using namespace server_testing;

class ReplacedStore : public ServerTest {
protected:
    HttpAnswer upload(const Server& server, std::uint32_t pid) const {
        return http(server.url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE + 0x25, pid, DAY_6)),
                    {upload_header(), "Content-Type: application/octet-stream"});
    }
};

TEST_F(ReplacedStore, UploadsAreRefusedReadsGoOnAndTheNewFileIsLeftWhole) {
    // The backup: the store of five traps, copied while nothing has it open.
    std::filesystem::copy_file(dir.file("store.sqlite"), dir.file("backup.sqlite"));
    const std::string backup_bytes = *dir.read_text("backup.sqlite");
    auto server = serve({"--upload-token-file", "token"});
    const HttpAnswer before = upload(*server, 7000);
    ASSERT_EQ(before.status, 201) << before.body;
    const std::string id = server_answer(before.body)["trap_id"];

    std::filesystem::rename(dir.file("backup.sqlite"), dir.file("store.sqlite"));
    const HttpAnswer after = upload(*server, 7001);
    EXPECT_EQ(after.status, 503) << after.body;
    EXPECT_EQ(server_answer(after.body)["error"],
              "not stored: the store cannot be written now (the server's log says why)");
    EXPECT_NE(server->log().find("qmxtrap: an upload was not stored: store.sqlite is no longer the file that was "
                                 "opened (another was put in its place, or it was moved or removed): nothing more is "
                                 "written to it; start again to use the file there now\n"),
              std::string::npos)
        << server->log();
    const std::string signature = server_answer(before.body)["signature_id"];
    const HttpAnswer fixed =
        http(server->url("/api/signatures/" + signature + "/fixed"), "POST", "001b", {upload_header()});
    EXPECT_EQ(fixed.status, 503) << fixed.body;
    // Reads answer from the file the server has open, which holds the upload.
    const HttpAnswer read = http(server->url("/api/traps/" + id + "/file"));
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.body, text_of(fault_file(SQL_EXECUTE + 0x25, 7000, DAY_6)));

    // The file put in place is read as the backup, whole, while the server
    // runs, and after it has stopped.
    const auto check_backup = [&](const char* when) {
        store::CrashStore restored = store::CrashStore::open(dir.file("store.sqlite"), false);
        EXPECT_EQ(store::as_text(restored.database().query("PRAGMA integrity_check").at(0).at(0)), "ok") << when;
        EXPECT_EQ(store::as_int(restored.database().query("SELECT count(*) FROM traps").at(0).at(0)), 5) << when;
        EXPECT_FALSE(restored.trap(id).has_value()) << when;
    };
    check_backup("while the server runs");
    EXPECT_EQ(server->stop(), 0) << server->log();
    check_backup("once it has stopped");
    EXPECT_TRUE(*dir.read_text("store.sqlite") == backup_bytes) << "the file put in place was written";

    // Started again, the server writes the file that is there now.
    auto again = serve({"--upload-token-file", "token"});
    EXPECT_EQ(upload(*again, 7001).status, 201);
    EXPECT_EQ(again->stop(), 0) << again->log();
    store::CrashStore restored = store::CrashStore::open(dir.file("store.sqlite"), false);
    EXPECT_EQ(store::as_int(restored.database().query("SELECT count(*) FROM traps").at(0).at(0)), 6);
    EXPECT_EQ(store::as_text(restored.database().query("PRAGMA integrity_check").at(0).at(0)), "ok");
}

}  // namespace
}  // namespace qmx
