// The server under load and abuse: 50 uploaders at once, garbage, a client
// that stops mid-request, 1,000 idle connections, and the signals that stop
// it or make it read the symbol files again.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "server_world.h"
#include "store/crash_store.h"

namespace qmx {
namespace {

using namespace server_testing;

class Load : public ServerTest {
protected:
    // Opens the store anew for each call and takes the first column of the first row, so the query
    // must give at least one row. The tests call it while their server still runs: it reads what
    // the server has put in the store by then.
    std::int64_t count(const std::string& sql) const {
        store::CrashStore crash_store = store::CrashStore::open(dir.file("store.sqlite"), false);
        return store::as_int(crash_store.database().query(sql).at(0).at(0));
    }
};

// Five traps are in the store at the start, so 50 clients with 20 uploads each must bring it to
// 1,005. The row count and the three tables of totals are checked separately, as an update lost
// between two uploads at once could leave the rows right and a total too low.
TEST_F(Load, FiftyUploadersAtOnceEachStoreTwentyTrapsOnce) {
    auto server = serve({"--upload-token-file", "token"});
    constexpr int CLIENTS = 50;
    constexpr int EACH = 20;
    // Sized before the threads start and not resized after: each thread appends only to its own
    // inner vector, so no lock is needed. The statuses are read once the threads are joined.
    std::vector<std::vector<long>> statuses(CLIENTS);
    std::vector<std::thread> clients;
    const auto started = std::chrono::steady_clock::now();
    for (int client = 0; client < CLIENTS; ++client) {
        // The client's number is captured by value, as the loop goes on changing it; the rest is
        // captured by reference and must outlive the threads.
        clients.emplace_back([&, client] {
            for (int i = 0; i < EACH; ++i) {
                // A process id of its own for each upload, 10000 to 10999 (client 3's upload 7 has
                // 10067), makes each file's bytes differ, so that each is a new trap.
                const std::uint32_t pid = 10000 + static_cast<std::uint32_t>(client * EACH + i);
                // Even uploads fault in one routine and odd ones in the other: each client adds
                // ten traps to each of two signatures, and all 50 clients update the same totals
                // at once.
                const std::uint32_t eip = (i % 2 == 0) ? SQL_EXECUTE + 0x25 : DISPATCH_REQUEST + 4;
                // Each uploader a site of its own, at an address of its own.
                const HttpAnswer answer =
                    http(server->url("/api/traps"), "POST", text_of(fault_file(eip, pid, DAY_6)),
                         {"Authorization: Bearer " + TOKEN, "Content-Type: application/octet-stream"},
                         "127.0.0." + std::to_string(2 + client));
                statuses[static_cast<std::size_t>(client)].push_back(answer.status);
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (int client = 0; client < CLIENTS; ++client) {
        EXPECT_EQ(statuses[static_cast<std::size_t>(client)], std::vector<long>(EACH, 201)) << "client " << client;
    }
    std::cerr << "1000 uploads by 50 clients in " << seconds << " s\n";
    EXPECT_EQ(count("SELECT count(*) FROM traps"), 5 + CLIENTS * EACH);
    EXPECT_EQ(count("SELECT coalesce(sum(traps), 0) FROM sig_totals"), 5 + CLIENTS * EACH);
    EXPECT_EQ(count("SELECT coalesce(sum(traps), 0) FROM sig_releases"), 5 + CLIENTS * EACH);
    EXPECT_EQ(count("SELECT coalesce(sum(traps), 0) FROM sig_days"), 5 + CLIENTS * EACH);
    // Three of the five traps there at the start have this signature, and half of the 1,000
    // uploads add to it: 503.
    EXPECT_EQ(count("SELECT traps FROM sig_totals WHERE signature = 'ACCESS_VIOLATION_READ | QMXSQL!sql_execute'"),
              3 + CLIENTS * EACH / 2);
    EXPECT_EQ(count("SELECT count(*) FROM trap_names WHERE source = 'upload'"), CLIENTS * EACH);
    ASSERT_EQ(server->stop(), 0);
}

TEST_F(Load, GarbageAndAClientThatStopsMidRequestLeaveItAnswering) {
    auto server = serve({"--upload-token-file", "token"});
    // The first text starts with a NUL, so its length of 17 is given: built from the bare literal,
    // the string would end at that NUL and be empty.
    const std::vector<std::string> garbage{
        std::string("\x00\x01\x02\xff\xfe garbage\r\n\r\n", 17),
        "GET / HTTP/9.9\r\n\r\n",
        "GET " + std::string(100000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n",
        "POST /api/traps HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n",
        "POST /api/traps HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    for (const std::string& text : garbage) {
        const int connection = connect_to(server->port());
        ASSERT_GE(connection, 0);
        send_text(connection, text);
        const std::string answer = read_answer(connection);
        close(connection);
        // An error answer passes, and so does a connection closed with no answer; only a 200
        // fails. The good request after it, on a connection of its own, shows that the server
        // still serves others.
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << text.substr(0, 40);
        EXPECT_EQ(http(server->url("/releases")).status, 200) << text.substr(0, 40);
    }
    // Half a request line, half the headers, half an upload's body.
    for (const std::string& part :
         {std::string("GET /rel"), std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-"),
          "POST /api/traps HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + TOKEN +
              "\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'A')}) {
        const int connection = connect_to(server->port());
        ASSERT_GE(connection, 0);
        send_text(connection, part);
        // Closed with no read, so the server finds the connection ended partway through a request.
        // The last part promises a body of 1,000 bytes and sends 400.
        close(connection);
        EXPECT_EQ(http(server->url("/releases")).status, 200);
    }
    // Still the five of the start: neither the malformed posts nor the upload cut short left a
    // trap behind.
    EXPECT_EQ(count("SELECT count(*) FROM traps"), 5);
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(Load, AThousandIdleConnectionsStarveNoOne) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // A process may raise its soft limit as far as the hard one without privileges. This comes
    // before the server is started, as a child process inherits the limits in force when it is
    // made. 1,200 leaves some room beside the 1,000 sockets.
    if (files.rlim_cur < 1200 && files.rlim_max >= 1200) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < 1200) GTEST_SKIP() << "this process may open only " << files.rlim_cur << " files";
    auto server = serve();
    std::vector<int> idle;
    // From many addresses, as many clients would be: one address holds
    // only a few connections at once.
    for (int i = 0; i < 1000; ++i) {
        const int connection = connect_from("127.0.0." + std::to_string(2 + i % 50), server->port());
        ASSERT_GE(connection, 0) << i;
        if (i % 2 == 0) send_text(connection, "GET / HTTP/1.1\r\n");  // half of them mid-request
        idle.push_back(connection);
    }
    const auto started = std::chrono::steady_clock::now();
    // Timed while the 1,000 connections are still open: a server that gave each of them a worker
    // until it ended would have none left for this request.
    const HttpAnswer answer = http(server->url("/releases"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(seconds, 5.0);
    for (const int connection : idle) close(connection);
    EXPECT_EQ(http(server->url("/")).status, 200);
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(Load, SigtermLetsTheUploadsUnderWayFinish) {
    auto server = serve({"--upload-token-file", "token"});
    constexpr int CLIENTS = 8;
    std::atomic<int> answered{0};
    // Guards the ids, which eight threads append to; the count is atomic because the main thread
    // polls it without the lock. After the join the ids are read with no lock.
    std::mutex lock;
    std::vector<std::string> stored_ids;
    std::vector<std::thread> clients;
    for (int client = 0; client < CLIENTS; ++client) {
        clients.emplace_back([&, client] {
            for (int i = 0; i < 30; ++i) {
                // Process ids step by 100 for each client and a client sends at most 30 files, so
                // no two uploads are alike: client 7's last has 20729.
                const HttpAnswer answer =
                    http(server->url("/api/traps"), "POST",
                         text_of(fault_file(SQL_EXECUTE + 0x25, 20000 + static_cast<std::uint32_t>(client * 100 + i),
                                            DAY_6)),
                         {"Authorization: Bearer " + TOKEN, "Content-Type: application/octet-stream"});
                if (answer.status == 201) {
                    std::lock_guard guard(lock);
                    stored_ids.push_back(nlohmann::json::parse(answer.body)["trap_id"]);
                    ++answered;
                } else if (answer.code != CURLE_OK || answer.status == 503) {
                    break;  // the server stops
                }
            }
        });
    }
    while (answered < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sent after 20 of at most 240 uploads are answered and before the clients are joined, so that
    // the signal comes while they are still sending.
    const int status = server->stop(SIGTERM);
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(status, 0) << server->log();
    EXPECT_NE(server->rest_of_output().find("Stopped."), std::string::npos);
    // Every 201 is in the store, whole; nothing else is.
    store::CrashStore crash_store = store::CrashStore::open(dir.file("store.sqlite"), false);
    for (const std::string& id : stored_ids) EXPECT_TRUE(crash_store.trap(id).has_value()) << id;
    const std::int64_t traps = store::as_int(crash_store.database().query("SELECT count(*) FROM traps").at(0).at(0));
    // At least, not exactly: an upload may be stored although its 201 did not reach the client.
    EXPECT_GE(traps, 5 + static_cast<std::int64_t>(stored_ids.size()));
    // The totals must match the rows even for uploads caught by the signal: a trap stored without
    // its total, or counted without its row, would make them differ.
    EXPECT_EQ(store::as_int(crash_store.database().query("SELECT sum(traps) FROM sig_totals").at(0).at(0)), traps);
}

// SIGTERM while uploads keep coming, again and again: the server always
// ends with status 0 and says "Stopped.", never aborts. A soak: once, in the
// plain build; QMXTRAP_TEST_SIGTERM_ROUNDS sets how many times (20).
TEST_F(Load, SigtermUnderUploadLoadNeverAborts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a soak: it runs in the plain build";
#endif
    int rounds = 20;
    // Text that is no number gives 0, and that or a negative number is raised to 1, so at least
    // one round runs.
    if (const char* text = std::getenv("QMXTRAP_TEST_SIGTERM_ROUNDS")) rounds = std::max(1, std::atoi(text));
    for (int round = 0; round < rounds; ++round) {
        auto server = serve({"--upload-token-file", "token"});
        // Checked before the clients start: a failed ASSERT returns from the test, and destroying
        // threads not yet joined would end the whole program.
        ASSERT_TRUE(server->up());
        constexpr int CLIENTS = 48;
        std::atomic<int> answered{0};
        std::atomic<bool> over{false};
        std::vector<std::thread> clients;
        for (int client = 0; client < CLIENTS; ++client) {
            clients.emplace_back([&, client] {
                // No fixed number of uploads: a client goes on until a request fails, the server
                // answers 503 or the flag is set, so the load lasts through the shutdown.
                for (int i = 0; !over; ++i) {
                    const HttpAnswer answer =
                        http(server->url("/api/traps"), "POST",
                             text_of(fault_file(SQL_EXECUTE + 0x25,
                                                100000 + static_cast<std::uint32_t>(round * 10000 + client * 500 + i),
                                                DAY_6)),
                             {"Authorization: Bearer " + TOKEN, "Content-Type: application/octet-stream"},
                             "127.0.0." + std::to_string(2 + client));
                    if (answer.status == 201) ++answered;
                    if (answer.code != CURLE_OK || answer.status == 503) break;  // the server stops
                }
            });
        }
        while (answered < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int status = server->stop(SIGTERM);
        // Set only once the server has ended, so the clients do not ease off while it stops; it
        // also ends a client whose last answer was neither a failure nor a 503.
        over = true;
        // Joined before the ASSERT below, which may leave the round early, and before the counters
        // that the threads refer to go out of scope.
        for (std::thread& client : clients) client.join();
        ASSERT_EQ(status, 0) << "round " << round << "\n" << server->log();
        EXPECT_NE(server->rest_of_output().find("Stopped."), std::string::npos) << "round " << round;
    }
}

TEST_F(Load, SighupReadsTheSymbolFilesAgain) {
    auto server = serve({"--upload-token-file", "token"});
    // Uploads a fault at the same address each time and returns the signature in the server's
    // answer, so a change in it shows which symbols the server is using. Each call needs a new
    // process id, for a file not yet stored.
    const auto signature_of_upload = [&](std::uint32_t pid) {
        const HttpAnswer answer =
            http(server->url("/api/traps"), "POST", text_of(fault_file(DISPATCH_REQUEST + 4, pid, DAY_6)),
                 {"Authorization: Bearer " + TOKEN, "Content-Type: application/octet-stream"});
        EXPECT_EQ(answer.status, 201) << answer.body;
        return nlohmann::json::parse(answer.body)["signature"].get<std::string>();
    };
    EXPECT_EQ(signature_of_upload(30000), "ACCESS_VIOLATION_READ | QMXSRV!" + SCRIPT_NAME);
    // The routine is renamed in a new symbol file put in the old one's
    // place (as an installation does: a file in use is never rewritten):
    // the old one is kept until SIGHUP.
    dir.write("syms/QMXSRV.new", testing::build_symbol_file(BUILD_TIME, {{0x1000, "main", "qmxsrv.c"},
                                                                         {0x1200, "server_loop", "qmxsrv.c"},
                                                                         {0x1800, "dispatch_request", "qmxsrv.c"}}));
    // A rename within one directory swaps the name in one step: a reader that has the old file
    // open keeps its contents, and one that opens the name gets a whole file, not a half-written
    // one.
    std::filesystem::rename(dir.file("syms/QMXSRV.new"), dir.file("syms/QMXSRV.dbg"));
    EXPECT_EQ(signature_of_upload(30001), "ACCESS_VIOLATION_READ | QMXSRV!" + SCRIPT_NAME);
    server->signal(SIGHUP);
    // The signal returns before the server has acted on it, so the log is polled for up to 2 s
    // (100 times 20 ms). An upload sent too soon could still get the old name; if the line does
    // not come, the check below decides.
    for (int i = 0; i < 100 && server->log().find("read again") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(signature_of_upload(30002), "ACCESS_VIOLATION_READ | QMXSRV!dispatch_request");
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace qmx
