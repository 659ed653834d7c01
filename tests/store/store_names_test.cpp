// What a store's name means: the path of an SQLite file, as a file name
// (never an SQLite URI), or a PostgreSQL URI; names SQLite would keep in
// memory are refused, since a store there keeps nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

class StoreNames : public StoreTest {};

TEST_F(StoreNames, ANameSqliteKeepsInMemoryIsAUsageError) {
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    for (const std::string name :
         {":memory:", "file::memory:", "file:y.sqlite?mode=memory", "file:y.sqlite?cache=shared&mode=memory",
          "file::memory:?cache=shared", "file:/y.sqlite?vfs=memdb"}) {
        SCOPED_TRACE(name);
        for (const std::vector<std::string>& command : {std::vector<std::string>{"add", "a.dmp"}, {"top"}}) {
            const ToolRun result = on_store(name, command);
            EXPECT_EQ(result.status, 64);
            EXPECT_EQ(result.standard_output, "");
            EXPECT_EQ(result.standard_error,
                      "qmxtrap: " + name +
                          " is a database in memory, which keeps nothing: a store is the path of an SQLite file or a "
                          "postgresql:// (or postgres://) URI\n");
        }
        EXPECT_EQ(made(), std::vector<std::string>{"a.dmp"});
    }
}

// "file:y.sqlite" is the file of that name, for every command and for the
// second connection an add copies the log back through.
TEST_F(StoreNames, ANameThatLooksLikeAUriIsTheFileOfThatName) {
    for (int pid = 1; pid <= 3; ++pid)
        dir.write("t" + std::to_string(pid) + ".dmp", small_trap(0x1a, 0x10001000, 3, pid));
    const ToolRun added = on_store("file:y.sqlite", {"add", "-j", "2", "t1.dmp", "t2.dmp", "t3.dmp"});
    EXPECT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(added.standard_output, "Stored 3 traps in file:y.sqlite.\n");
    EXPECT_EQ(made(), (std::vector<std::string>{"file:y.sqlite", "t1.dmp", "t2.dmp", "t3.dmp"}));
    const ToolRun top = on_store("file:y.sqlite", {"top"});
    EXPECT_EQ(top.status, 0) << top.standard_error;
    EXPECT_NE(top.standard_output.find("       3  "), std::string::npos) << top.standard_output;
    EXPECT_EQ(top.standard_output, on_store(dir.file("file:y.sqlite"), {"top"}).standard_output);
    store::CrashStore crash_store = store::CrashStore::open(dir.file("file:y.sqlite"), false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 3);
}

// A password from PGPASSWORD or ~/.pgpass goes to a server off this machine
// only with sslmode=verify-full or verify-ca, unless the URI names another
// sslmode and --allow-cleartext-password is given; sockets and loopback
// addresses are this machine's.
class PasswordTransport : public StoreTest {
protected:
    // The tool with HOME in the scratch directory (a ~/.pgpass of its own)
    // and, when given, PGPASSWORD.
    ToolRun with_password(const std::string& store, std::vector<std::string> arguments,
                          const std::string& password) const {
        std::map<std::string, std::string> environment{{"HOME", dir.path()}};
        if (!password.empty()) environment.emplace("PGPASSWORD", password);
        return on_store(store, std::move(arguments), environment);
    }
};

std::string refusal(const std::string& host) {
    return "qmxtrap: the PostgreSQL server " + host +
           " is not on this machine, and a password from PGPASSWORD or ~/.pgpass goes to it only over TLS that "
           "verifies the server: put sslmode=verify-full (or verify-ca) in the URI, or another sslmode there and give "
           "--allow-cleartext-password\n";
}

TEST_F(PasswordTransport, AServerOffThisMachineGetsThePasswordOnlyOverVerifiedTls) {
    struct Case {
        std::string uri;
        bool flag;
        std::string refused_host;  // empty: the check lets it connect
    };
    // 0.0.0.1:1 and the .invalid name refuse any connection at once.
    for (const Case& c :
         {Case{"postgresql://db.example.invalid/traps", false, "db.example.invalid"},
          Case{"postgres://db.example.invalid/traps", true, "db.example.invalid"},
          Case{"postgresql://db.example.invalid/traps?sslmode=require", false, "db.example.invalid"},
          Case{"postgresql://db.example.invalid/traps?sslmode=disable", false, "db.example.invalid"},
          Case{"postgresql:///traps?host=db.example.invalid&sslmode=prefer", false, "db.example.invalid"},
          Case{"postgresql://localhost,db.example.invalid/traps", false, "db.example.invalid"},
          Case{"postgresql://localhost/traps?hostaddr=0.0.0.1", false, "0.0.0.1"},
          Case{"postgresql://[2001:db8::1]/traps", false, "2001:db8::1"},
          Case{"postgresql://0.0.0.1:1/traps?sslmode=require", true, ""},
          Case{"postgresql://0.0.0.1:1/traps?sslmode=disable", true, ""},
          Case{"postgresql://0.0.0.1:1/traps?sslmode=verify-full", false, ""},
          Case{"postgresql://0.0.0.1:1/traps?sslmode=verify-ca", false, ""},
          Case{"postgresql://127.0.0.1:1/traps", false, ""}, Case{"postgresql://localhost:1/traps", false, ""},
          Case{"postgresql://[::1]:1/traps", false, ""},
          Case{"postgresql:///traps?host=" + dir.path() + "/no-socket", false, ""}}) {
        SCOPED_TRACE(c.uri + (c.flag ? " --allow-cleartext-password" : ""));
        std::vector<std::string> command{"top"};
        if (c.flag) command.push_back("--allow-cleartext-password");
        const ToolRun result = with_password(c.uri, command, "secret");
        EXPECT_EQ(result.standard_output, "");
        if (!c.refused_host.empty()) {
            EXPECT_EQ(result.status, 64);
            EXPECT_EQ(result.standard_error, refusal(c.refused_host));
        } else {
            // Let through: the connection itself fails.
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.standard_error.rfind("qmxtrap: " + c.uri + ": cannot connect to the store: ", 0), 0u)
                << result.standard_error;
        }
        EXPECT_EQ(result.standard_error.find("secret"), std::string::npos);
    }
}

// Every command connects to the store, and every one takes the option: the
// check refuses each without it and lets each through with it.
TEST_F(PasswordTransport, EveryCommandTakesTheOption) {
    const std::string uri = "postgresql://0.0.0.1:1/traps?sslmode=require";
    const std::string id = "0123456789abcdef";
    for (const std::vector<std::string>& command : {std::vector<std::string>{"add", "a.dmp"},
                                                    {"serve", "--listen", "127.0.0.1:0"},
                                                    {"resign"},
                                                    {"export", "x.export"},
                                                    {"import", "x.export"},
                                                    {"top"},
                                                    {"new", "--release", "1a"},
                                                    {"regressed"},
                                                    {"mark-fixed", id, "--release", "1a"},
                                                    {"signature", id},
                                                    {"show", id},
                                                    {"search", "main"},
                                                    {"delete", id}}) {
        SCOPED_TRACE(command[0]);
        const ToolRun refused = with_password(uri, command, "secret");
        EXPECT_EQ(refused.status, 64);
        EXPECT_EQ(refused.standard_output, "");
        EXPECT_EQ(refused.standard_error, refusal("0.0.0.1"));
        std::vector<std::string> allowed = command;
        allowed.push_back("--allow-cleartext-password");
        const ToolRun through = with_password(uri, allowed, "secret");
        EXPECT_EQ(through.status, 2);
        EXPECT_EQ(through.standard_output, "");
        EXPECT_EQ(through.standard_error.rfind("qmxtrap: " + uri + ": cannot connect to the store: ", 0), 0u)
            << through.standard_error;
        EXPECT_EQ(through.standard_error.find("secret"), std::string::npos);
        EXPECT_FALSE(dir.exists("x.export"));
    }
}

// Only a password of the environment's is held back: without PGPASSWORD
// and ~/.pgpass there is none to send; with a ~/.pgpass there may be.
TEST_F(PasswordTransport, OnlyAPasswordOfTheEnvironmentIsHeldBack) {
    const std::string uri = "postgresql://db.example.invalid/traps";
    const ToolRun without = with_password(uri, {"top"}, "");
    EXPECT_EQ(without.status, 2);
    EXPECT_EQ(without.standard_error.rfind("qmxtrap: " + uri + ": cannot connect to the store: ", 0), 0u)
        << without.standard_error;
    dir.write(".pgpass", std::string("db.example.invalid:5432:traps:crash:secret\n"));
    const ToolRun with_file = with_password(uri, {"top"}, "");
    EXPECT_EQ(with_file.status, 64);
    EXPECT_EQ(with_file.standard_error, refusal("db.example.invalid"));
    EXPECT_EQ(with_password(uri, {"top"}, "").standard_error.find("secret"), std::string::npos);
}

// The server of the tests, on a Unix socket, takes the password as before,
// and the option is one of the commands' own.
TEST_F(PasswordTransport, AServerOnASocketStillConnects) {
    if (const std::optional<std::string> reason = postgres().unavailable_reason()) GTEST_SKIP() << *reason;
    const std::string store = postgres().new_database("pw" + std::to_string(getpid()));
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    const ToolRun added = with_password(store, {"add", "a.dmp"}, "secret");
    EXPECT_EQ(added.status, 0) << added.standard_error;
    const ToolRun top = with_password(store, {"top", "--allow-cleartext-password"}, "secret");
    EXPECT_EQ(top.status, 0) << top.standard_error;
    EXPECT_EQ(top.standard_output, on_store(store, {"top"}).standard_output);
}

}  // namespace
}  // namespace qmx
