// What the store's tests share: trap files built to order (a release, a
// failing address that makes the signature, a day), the tool run on a
// store, and the store's own API to look inside it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_documents.h"
#include "store/crash_store.h"
#include "store/sha256.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::store_testing {

using namespace qmx::testing;

// A record with a read fault at eip and a context: its signature is
// "ACCESS_VIOLATION_READ | @0x<eip>" (no symbol files).
inline RecordFields read_fault_record(std::uint16_t release, std::uint32_t eip) {
    RecordFields record;
    record.header.release = release;
    record.exception = ExceptionFields{};
    record.exception->address = eip;
    record.exception->information = {0, 0x10};
    record.context = ContextFields{};
    record.context->eip = eip;
    return record;
}

// One such record with a short stack, dumped on a day of January 2027: its
// bytes differ by pid.
inline Bytes small_trap(std::uint16_t release, std::uint32_t eip, int day, std::uint32_t pid = 1) {
    RecordFields record = read_fault_record(release, eip);
    record.header.pid = pid;
    record.header.dump_time.year = 2027;
    record.header.dump_time.month = 1;
    record.header.dump_time.day = static_cast<std::uint16_t>(day);
    record.stack_words = {0x0012FF30, 0};
    return build_trap_file({record});
}

inline std::string sig_of(std::uint32_t eip) {
    char text[64];
    std::snprintf(text, sizeof text, "ACCESS_VIOLATION_READ | @0x%08x", eip);
    return text;
}

class StoreTest : public ::testing::Test {
protected:
    // The names in the test's directory, sorted: what a command made there.
    std::vector<std::string> made() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    ToolRun tool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
                 const std::vector<std::string>& wrapper = {}) const {
        ToolOptions options;
        options.working_directory = dir.path();
        options.environment = environment;
        options.environment.emplace("TZ", "UTC0");
        options.wrapper = wrapper;
        return run_tool(arguments, options);
    }
    // qmxtrap --store STORE ARGUMENTS...
    ToolRun on_store(const std::string& store, std::vector<std::string> arguments,
                     const std::map<std::string, std::string>& environment = {}) const {
        arguments.insert(arguments.begin(), {"--store", store});
        return tool(arguments, environment);
    }
    std::string sqlite_store() const { return dir.file("store.sqlite"); }

    static std::int64_t count(store::CrashStore& crash_store, const std::string& sql) {
        return store::as_int(crash_store.database().query(sql, {}).at(0).at(0));
    }
    // The store's own bookkeeping agrees with its traps: every trap counted
    // once in each aggregate, every trap's bytes whole.
    static void expect_consistent(store::CrashStore& crash_store) {
        const std::int64_t traps = count(crash_store, "SELECT count(*) FROM traps");
        EXPECT_EQ(count(crash_store, "SELECT coalesce(sum(traps), 0) FROM sig_totals"), traps);
        EXPECT_EQ(count(crash_store, "SELECT coalesce(sum(traps), 0) FROM sig_releases"), traps);
        EXPECT_EQ(count(crash_store, "SELECT coalesce(sum(traps), 0) FROM sig_days"), traps);
        EXPECT_EQ(
            count(crash_store, "SELECT count(*) FROM traps t JOIN blobs b ON b.sha = t.trap_id AND b.size = t.size"),
            traps);
        EXPECT_EQ(count(crash_store,
                        "SELECT count(*) FROM traps t WHERE NOT EXISTS (SELECT 1 FROM trap_records r "
                        "WHERE r.trap_id = t.trap_id)"),
                  0);
        EXPECT_EQ(count(crash_store,
                        "SELECT count(*) FROM blobs b WHERE b.size > 0 AND NOT EXISTS (SELECT 1 FROM "
                        "blob_chunks c WHERE c.sha = b.sha)"),
                  0);
        // Every blob reads back as the bytes its id names.
        for (const store::Row& blob : crash_store.database().query("SELECT sha, size FROM blobs", {})) {
            const std::string sha = store::as_text(blob[0]);
            store::Sha256 hash;
            std::int64_t size = 0;
            EXPECT_TRUE(crash_store.read_blob(sha, [&](std::span<const std::uint8_t> bytes) {
                hash.update(bytes);
                size += static_cast<std::int64_t>(bytes.size());
            })) << sha;
            EXPECT_EQ(hash.hex_digest(), sha);
            EXPECT_EQ(size, store::as_int(blob[1])) << sha;
        }
    }

    ScratchDirectory dir;
};

// A JSON answer of the store, parsed, and kept for the suite's check
// against schema/qmxtrap-store.schema.json.
inline nlohmann::json store_answer(const std::string& text) {
    std::ofstream(kept_document_path(QMXTRAP_STORE_DOCUMENTS, "json"), std::ios::binary) << text;
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        ADD_FAILURE() << "not JSON: " << error.what();
    }
    return document;
}

}  // namespace qmx::store_testing

#include "postgres_cluster.h"

namespace qmx::store_testing {

// The tests' PostgreSQL cluster, started at its first use and stopped when
// the test program ends.
inline PostgresCluster& postgres() {
    static PostgresCluster cluster;
    return cluster;
}

enum class Backend { sqlite, postgresql };

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

// A test that runs on either database.
class EitherStore : public StoreTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::postgresql) {
            if (const std::optional<std::string> reason = postgres().unavailable_reason()) GTEST_SKIP() << *reason;
        }
    }
    // A new, empty store.
    std::string new_store() {
        static int counter = 0;
        const std::string name = "s" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        if (GetParam() == Backend::sqlite) return dir.file(name + ".sqlite");
        const std::string uri = postgres().new_database(name);
        EXPECT_FALSE(uri.empty()) << "createdb failed";
        return uri;
    }
};

}  // namespace qmx::store_testing
