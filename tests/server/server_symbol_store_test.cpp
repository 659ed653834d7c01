// Uploads analysed against an HTTP symbol store that fails or trickles
// (the test's own store server): a failed fetch is asked for once for all
// the uploads of the fail TTL, and SIGTERM ends the fetches under way, the
// uploads not yet analysed answered 503, within the grace.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "../symbol_store/symbol_server.h"
#include "server_world.h"
#include "store/crash_store.h"

namespace qmx {
namespace {

using namespace server_testing;
using testing::stores::SymbolServer;

class SymbolStoreUploads : public ServerTest {
protected:
    SymbolStoreUploads() {
        const ToolRun added = tool({"--symbol-store-add", "symstore", "--release", "001a", "syms"});
        EXPECT_EQ(added.status, 0) << added.standard_error;
        symbols.emplace(dir.file("symstore"), dir, "symbols");
        EXPECT_TRUE(symbols->listening()) << "python3 symbol_server.py did not start";
    }
    // The server with uploads on, looking in the store's `prefix` first.
    std::unique_ptr<Server> serve_with_store(const std::string& prefix) const {
        ServerLaunch launch;
        launch.environment["no_proxy"] = "*";
        launch.environment["NO_PROXY"] = "*";
        auto server = start_server({"--upload-token-file", "token", "--symbol-store", symbols->url(prefix),
                                    "--symbol-cache", dir.file("cache")},
                                   launch);
        EXPECT_TRUE(server->up()) << server->first_line() << "\n" << server->log();
        return server;
    }
    HttpAnswer upload(const Server& server, std::uint32_t pid) const {
        return http(server.url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE + 0x25, pid, DAY_6)),
                    {upload_header(), "Content-Type: application/octet-stream"});
    }
    std::int64_t stored_traps() const {
        store::CrashStore crash_store = store::CrashStore::open(dir.file("store.sqlite"), false);
        return store::as_int(crash_store.database().query("SELECT count(*) FROM traps").at(0).at(0));
    }
    bool stored(const std::string& id) const {
        store::CrashStore crash_store = store::CrashStore::open(dir.file("store.sqlite"), false);
        return crash_store.trap(id).has_value();
    }

    std::optional<SymbolServer> symbols;
};

TEST_F(SymbolStoreUploads, AFailedFetchIsAskedForOnceForAllTheUploadsOfTheFailTtl) {
    auto server = serve_with_store("slow-error");
    // Uploads at once: the fetches of one file wait for the first.
    std::vector<std::thread> clients;
    std::atomic<int> created{0};
    for (std::uint32_t pid = 4000; pid < 4004; ++pid) {
        clients.emplace_back([&, pid] {
            if (upload(*server, pid).status == 201) ++created;
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(created, 4);
    // And one after: the failure is remembered.
    EXPECT_EQ(upload(*server, 4004).status, 201);
    const std::vector<std::string> requests = symbols->requests();
    EXPECT_FALSE(requests.empty());
    EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()).size(), requests.size()) << [&] {
        std::string text;
        for (const std::string& request : requests) text += request + "\n";
        return text;
    }();
    EXPECT_EQ(server->stop(), 0) << server->log();
}

TEST_F(SymbolStoreUploads, SigtermEndsTheFetchesUnderWayWithinTheGrace) {
    auto server = serve_with_store("trickle");
    constexpr std::uint32_t UPLOADS = 24;
    std::mutex lock;
    std::vector<std::string> created_ids;
    std::atomic<std::uint32_t> refused{0}, other{0};
    std::vector<std::thread> clients;
    for (std::uint32_t i = 0; i < UPLOADS; ++i) {
        clients.emplace_back([&, i] {
            const HttpAnswer answer = upload(*server, 5000 + i);
            if (answer.status == 201) {
                const std::lock_guard<std::mutex> guard(lock);
                created_ids.push_back(nlohmann::json::parse(answer.body)["trap_id"]);
            } else if (answer.status == 503) {
                EXPECT_EQ(server_answer(answer.body)["error"],
                          "not stored: the server is stopping; send the trap file again later");
                ++refused;
            } else {
                ++other;
            }
        });
    }
    // Once a fetch trickles, and the uploads wait for it.
    for (int i = 0; i < 500 && symbols->requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(symbols->requests().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto signalled = std::chrono::steady_clock::now();
    const int status = server->stop(SIGTERM);
    const auto took = std::chrono::steady_clock::now() - signalled;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(status, 0) << server->log();
    EXPECT_LT(took, std::chrono::seconds(35));
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(refused + created_ids.size(), UPLOADS);
    // More uploads than analyses at once: some had not been analysed.
    EXPECT_GT(refused, 0u);
    // Every 201 is stored, nothing else.
    for (const std::string& id : created_ids) EXPECT_TRUE(stored(id)) << id;
    EXPECT_EQ(stored_traps(), 5 + static_cast<std::int64_t>(created_ids.size()));
}

}  // namespace
}  // namespace qmx
