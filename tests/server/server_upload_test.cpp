// Uploads of trap files and marks of fixed signatures: the token, the type,
// the size, what is stored and what the answer says; reads guarded by a
// token; a listening address beyond this machine refused without one.
#include <sys/stat.h>

#include "server_world.h"
#include "store/crash_store.h"

namespace qmx {
namespace {

using namespace server_testing;

// Checks the server's write requests end to end: each test sends HTTP by libcurl, judges the
// status and the JSON, and where storage matters counts the traps in the store itself. The
// ServerTest base first builds a store of five traps; the Uploads constructor then starts a server
// on it that takes uploads of up to 4000 bytes. Tests on plain ServerTest start a server with
// other options, or run the tool and expect it to refuse. The server is a member of the derived
// class, so it has ended before the base's destructor looks for files left in TMPDIR.
class Uploads : public ServerTest {
protected:
    Uploads() { server = serve({"--upload-token-file", "token", "--max-upload", "4000"}); }
    // Adds no header of its own, so that a refusal case can leave out or spoil the token or the
    // type.
    HttpAnswer upload(const std::string& body, const std::vector<std::string>& headers) const {
        return http(server->url("/api/traps"), "POST", body, headers);
    }
    // The well-formed upload: the right token and type, so the answer depends on the bytes alone.
    HttpAnswer upload(const Bytes& bytes) const {
        return upload(text_of(bytes), {upload_header(), "Content-Type: application/octet-stream"});
    }
    // Opens the store's file beside the running server, so the count does not rest on what the
    // server says. The fixture's five traps are included: 6 means one was added, 5 means none.
    std::int64_t stored_traps() const {
        store::CrashStore crash_store = store::CrashStore::open(dir.file("store.sqlite"), false);
        return store::as_int(crash_store.database().query("SELECT count(*) FROM traps").at(0).at(0));
    }
    std::unique_ptr<Server> server;
};

TEST_F(Uploads, ANewTrapIsStoredAndAnsweredWithItsSignatureAndBrief) {
    // Pid 900 is in none of the fixture's files, so these bytes are new to the store; release 001c
    // is newer than its 001a and 001b.
    const HttpAnswer answer = upload(fault_file(SQL_EXECUTE + 0x25, 900, DAY_6, 0x001c));
    ASSERT_EQ(answer.status, 201) << answer.body;
    const nlohmann::json json = server_answer(answer.body);
    EXPECT_EQ(json["stored"], "new");
    EXPECT_EQ(json["signature"], "ACCESS_VIOLATION_READ | QMXSQL!sql_execute");
    EXPECT_EQ(json["damaged"], false);
    const std::string id = json["trap_id"];
    EXPECT_EQ(id.size(), 64u);
    // The brief is a single run's of the file, under the name it is stored by.
    dir.write("upload.trp", fault_file(SQL_EXECUTE + 0x25, 900, DAY_6, 0x001c));
    EXPECT_EQ(json["brief"], tool({"--brief", "-p", "syms", "upload.trp"}).standard_output);
    // Stored: the store's own commands see it, the pages too.
    EXPECT_EQ(stored_traps(), 6);
    // The store must give back the whole report, the same as a direct run on the file.
    EXPECT_EQ(tool({"--store", "store.sqlite", "show", id}).standard_output,
              tool({"-p", "syms", "upload.trp"}).standard_output);
    // The home page shows the newest release by default, which this upload has just made 001c. So
    // there is one row with a count of 1, although the signature now has four traps over all
    // releases.
    const auto rows = rows_of(http(server->url("/")).body, "top");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "1");
    EXPECT_EQ(rows[0][2], "ACCESS_VIOLATION_READ | QMXSQL!sql_execute");
}

TEST_F(Uploads, TheSameBytesAgainAreAlreadyStored) {
    // The same arguments as the fixture's a.trp (pid 100, the 3rd, release 001a by default), hence
    // the same bytes. The parameter after the media type must not get the upload refused.
    const HttpAnswer again = upload(text_of(fault_file(SQL_EXECUTE + 0x25, 100, DAY_3)),
                                    {upload_header(), "Content-Type: application/octet-stream; charset=binary"});
    // 200 and not 201: nothing was created, but the sender still gets the signature.
    ASSERT_EQ(again.status, 200) << again.body;
    const nlohmann::json json = server_answer(again.body);
    EXPECT_EQ(json["stored"], "already stored");
    EXPECT_EQ(json["signature"], "ACCESS_VIOLATION_READ | QMXSQL!sql_execute");
    EXPECT_EQ(stored_traps(), 5);
}

TEST_F(Uploads, ADamagedTrapIsStoredAndSaysSo) {
    Bytes cut = fault_file(SQL_EXECUTE + 0x25, 901, DAY_6);
    // Only the last 40 bytes go, so the start of the file is still there to read: damage is
    // reported in the answer and is no reason for a refusal.
    cut.resize(cut.size() - 40);
    const HttpAnswer answer = upload(cut);
    ASSERT_EQ(answer.status, 201) << answer.body;
    EXPECT_EQ(server_answer(answer.body)["damaged"], true);
    EXPECT_EQ(stored_traps(), 6);
}

TEST_F(Uploads, RefusalsStoreNothing) {
    // A trap that would be stored if its headers were right, so in the cases that use it only the
    // header can cause the refusal.
    const std::string good = text_of(fault_file(SQL_EXECUTE + 0x25, 902, DAY_6));
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> headers;
        long status;
    };
    const std::string octets = "Content-Type: application/octet-stream";
    // Three bad bodies with good headers, then six good bodies with one header wrong or absent.
    // 4001 bytes is one past the limit of 4000. The token with a letter added and its first five
    // characters fail a comparison that stops at the shorter of the two.
    const std::vector<Case> cases{
        {"empty", "", {upload_header(), octets}, 400},
        {"shorter than a header", std::string(10, 'A'), {upload_header(), octets}, 400},
        {"over --max-upload", std::string(4001, 'A'), {upload_header(), octets}, 413},
        {"another type", good, {upload_header(), "Content-Type: text/plain"}, 415},
        {"a form", good, {upload_header(), "Content-Type: application/x-www-form-urlencoded"}, 415},
        {"no token", good, {octets}, 401},
        {"a wrong token", good, {"Authorization: Bearer " + TOKEN + "x", octets}, 401},
        {"a token's prefix", good, {"Authorization: Bearer " + TOKEN.substr(0, 5), octets}, 401},
        {"another scheme", good, {"Authorization: Basic " + TOKEN, octets}, 401},
    };
    for (const Case& test : cases) {
        const HttpAnswer answer = upload(test.body, test.headers);
        EXPECT_EQ(answer.status, test.status) << test.what << ": " << answer.body;
        // Called for its checks, the result is not needed: it fails the test when a refusal's body
        // is not JSON, and keeps the document for the schema check.
        server_answer(answer.body);
    }
    EXPECT_EQ(stored_traps(), 5);
    // The server is still up, and the token is nowhere in its log.
    EXPECT_EQ(http(server->url("/")).status, 200);
    // The server is stopped before the log is searched, so that what it writes while ending is
    // covered too.
    ASSERT_EQ(server->stop(), 0);
    // The first ten characters are enough to find a token that was logged cut short.
    EXPECT_EQ(server->log().find(TOKEN.substr(0, 10)), std::string::npos) << server->log();
}

// The store's lists sign the uploads: those a resign sets while the server
// runs, and other lists given to serve are refused at its start.
TEST_F(Uploads, AreSignedWithTheStoresListsAndServeRefusesOthers) {
    dir.write("skip.txt", std::string("QMXSQL!sql_execute\n"));
    // A process of its own changes the store's lists under the running server, which must sign the
    // next upload with them without a restart.
    const ToolRun resigned = tool({"--store", "store.sqlite", "resign", "--sig-skip", "skip.txt"});
    ASSERT_EQ(resigned.status, 0) << resigned.standard_error;
    const HttpAnswer answer = upload(fault_file(SQL_EXECUTE + 0x25, 901, DAY_6, 0x001c));
    ASSERT_EQ(answer.status, 201) << answer.body;
    // The fault is in sql_execute, which the list now skips, so the signature falls to the next
    // frame, the one fault_at puts in server_loop.
    EXPECT_EQ(server_answer(answer.body)["signature"], "ACCESS_VIOLATION_READ | QMXSRV!server_loop");
    {
        // One distinct rules id over all six traps: the upload was signed under the same lists as
        // the five that were signed again.
        store::CrashStore crash_store = store::CrashStore::open(dir.file("store.sqlite"), false);
        EXPECT_EQ(store::as_int(crash_store.database().query("SELECT count(DISTINCT rules_id) FROM traps").at(0).at(0)),
                  1);
        EXPECT_EQ(stored_traps(), 6);
    }
    dir.write("other.txt", std::string("QMXSQL!sql_parse\n"));
    // Refused before it listens (a server that listens is ended after 60 s).
    ToolOptions options;
    // The same directory and environment as tool() sets; run_tool is called directly because
    // tool() takes no wrapper.
    options.working_directory = dir.path();
    options.environment["TZ"] = "UTC0";
    options.environment["TMPDIR"] = temporary_directory();
    options.wrapper = {"timeout", "60"};
    const ToolRun refused = testing::run_tool({"--store", "store.sqlite", "serve", "--listen", "127.0.0.1:0",
                                               "--upload-token-file", "token", "--sig-skip", "other.txt"},
                                              options);
    // Had the server started after all, timeout would have ended it and the status would be 124,
    // not 64.
    EXPECT_EQ(refused.status, 64);
    EXPECT_NE(refused.standard_error.find(": the store's signatures are made with the lists of rules id "),
              std::string::npos)
        << refused.standard_error;
    // A server that takes no uploads signs nothing: it serves the store
    // whatever lists it is given (until timeout ends it).
    options.wrapper = {"timeout", "3"};
    const ToolRun reader = testing::run_tool(
        {"--store", "store.sqlite", "serve", "--listen", "127.0.0.1:0", "--sig-skip", "other.txt"}, options);
    // 124 is the status timeout gives when it had to end the command: the server was still running
    // after 3 s.
    EXPECT_EQ(reader.status, 124) << reader.standard_error;
    // rfind from position 0 tests for a prefix; the port that follows differs from run to run.
    EXPECT_EQ(reader.standard_output.rfind("Serving store.sqlite at http://127.0.0.1:", 0), 0u)
        << reader.standard_output;
}

TEST_F(Uploads, AnOversizedBodyWithoutALengthIsRefusedToo) {
    // Sent in chunks: the size shows only as it comes.
    const HttpAnswer answer = upload(std::string(9000, 'A'), {upload_header(), "Content-Type: application/octet-stream",
                                                              "Transfer-Encoding: chunked"});
    EXPECT_EQ(answer.status, 413);
    // Refusing a body midway must not take the server down with it.
    EXPECT_EQ(http(server->url("/")).status, 200);
}

TEST_F(Uploads, MarkFixedNeedsTheTokenAndAnOwnOrigin) {
    const ToolRun top = tool({"--store", "store.sqlite", "top", "--json"});
    // Any of the fixture's three signatures would do: each has a trap in 001b, which the
    // regression checks below rely on.
    const std::string id = nlohmann::json::parse(top.standard_output)["signatures"][0]["signature_id"];
    const std::string url = server->url("/api/signatures/" + id + "/fixed");
    EXPECT_EQ(http(url, "POST", "001b", {}).status, 401);
    // The right token is not enough when the request names another site as its origin.
    EXPECT_EQ(http(url, "POST", "001b", {upload_header(), "Origin: http://evil.example"}).status, 403);
    // Without an Origin header the request gets past that check, and is refused for the release,
    // which cannot be read.
    EXPECT_EQ(http(url, "POST", "zz", {upload_header()}).status, 400);
    EXPECT_EQ(http(server->url("/api/signatures/0000000000000000/fixed"), "POST", "001b", {upload_header()}).status,
              404);
    // The server's own origin includes its port, which is known only once it runs, since it
    // listens on port 0.
    const HttpAnswer marked =
        http(url, "POST", "001b", {upload_header(), "Origin: http://127.0.0.1:" + std::to_string(server->port())});
    ASSERT_EQ(marked.status, 200) << marked.body;
    const nlohmann::json json = server_answer(marked.body);
    EXPECT_EQ(json["signature_id"], id);
    EXPECT_EQ(json["fixed_in"], "001b");
    // Read back by a second request, to show that the mark was stored and not just echoed.
    EXPECT_EQ(server_answer(http(server->url("/api/signatures/" + id)).body)["signature"]["fixed_in"], "001b");
    // Seen in 001b: regressed, on the home page too.
    EXPECT_NE(tool({"--store", "store.sqlite", "regressed"}).standard_output.find(id), std::string::npos);
    EXPECT_NE(http(server->url("/")).body.find("<span class=\"mark regressed\">regressed</span>"), std::string::npos);
}

TEST_F(ServerTest, UploadsAreOffWithoutATokenFile) {
    const auto server = serve();
    const HttpAnswer answer = http(server->url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE, 1, DAY_3)),
                                   {"Authorization: Bearer " + TOKEN, "Content-Type: application/octet-stream"});
    // 403 and not 401: with uploads off, no token can help, not even the right one.
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(server->first_line().find("uploads on"), std::string::npos);
}

TEST_F(ServerTest, AReadTokenGuardsEveryRead) {
    const auto server = serve({"--read-token-file", "read-token", "--upload-token-file", "token"});
    // Pages, the API and the style sheet alike: no path is left open for being harmless.
    for (const std::string path : {"/", "/releases", "/search", "/api/signatures", "/style.css"}) {
        EXPECT_EQ(http(server->url(path)).status, 401) << path;
        EXPECT_EQ(http(server->url(path), "GET", "", {"Authorization: Bearer wrong"}).status, 401) << path;
        EXPECT_EQ(http(server->url(path), "GET", "", {"Authorization: Bearer " + READ_TOKEN}).status, 200) << path;
    }
    // The read token does not upload.
    EXPECT_EQ(http(server->url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE, 1, DAY_3)),
                   {"Authorization: Bearer " + READ_TOKEN, "Content-Type: application/octet-stream"})
                  .status,
              401);
}

TEST_F(ServerTest, ListeningBeyondThisMachineNeedsAReadToken) {
    const ToolRun refused = tool({"--store", "store.sqlite", "serve", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(refused.status, 64);
    EXPECT_NE(
        refused.standard_error.find("refusing to listen on 0.0.0.0 beyond this machine without --read-token-file"),
        std::string::npos)
        << refused.standard_error;
}

TEST_F(ServerTest, ATokenFileOthersCanReadIsWarnedOf) {
    // The fixture leaves the token file to its owner alone. Adding the bits keeps the owner's own,
    // so the server can still read the file.
    std::filesystem::permissions(dir.file("token"),
                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // serve() expects the server to come up: loose permissions bring a warning, not a refusal.
    auto server = serve({"--upload-token-file", "token"});
    ASSERT_EQ(server->stop(), 0);
    EXPECT_NE(server->log().find("qmxtrap: warning: the token file token can be read by others (chmod 600 token)\n"),
              std::string::npos)
        << server->log();
    EXPECT_EQ(server->log().find(TOKEN), std::string::npos);
}

TEST_F(ServerTest, UsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each message is looked for as a part of standard error, so a case may give just its
    // beginning. 70000 is past the highest port, 65535; a.trp does exist in the directory, and is
    // refused because serve takes no files.
    const std::vector<Case> cases{
        {{"--listen", "nowhere"}, "invalid --listen \"nowhere\""},
        {{"--listen", "127.0.0.1:70000"}, "invalid --listen"},
        {{"--listen", "crashes.example:8080"},
         "invalid --listen \"crashes.example:8080\" (an IPv4 address or localhost"},
        {{"--max-upload", "0"}, "invalid --max-upload \"0\""},
        {{"--upload-token-file", "missing"}, "cannot read the token file missing"},
        {{"a.trp"}, "serve takes no file a.trp"},
        {{"--listen"}, "option --listen needs a value"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments{"--store", "store.sqlite", "serve"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 64) << test.message;
        EXPECT_NE(run.standard_error.find(test.message), std::string::npos) << run.standard_error;
    }
    // The arguments are right here and the store is what fails, hence status 2 and not the 64 of a
    // usage error.
    const ToolRun missing = tool({"--store", "missing.sqlite", "serve", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.standard_error.find("missing.sqlite: no such store"), std::string::npos)
        << missing.standard_error;
    // Serving must not create the store it did not find, or a mistyped name would leave an empty
    // one behind.
    EXPECT_FALSE(dir.exists("missing.sqlite"));
}

}  // namespace
}  // namespace qmx
