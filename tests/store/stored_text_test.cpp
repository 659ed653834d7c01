// Text the store holds is shown by the text answers as the brief shows
// text from a file: control bytes as \xNN, so that a stored name never
// breaks a line or speaks to the terminal (a store imported from an export
// may hold any text). On SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_world.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace store_testing;
namespace world = testing::world;

class StoredText : public EitherStore {};

// The bytes below 0x20 but the line feeds, and 0x7F to 0x9F.
std::string control_bytes_in(const std::string& text) {
    std::string found;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || (byte >= 0x7F && byte <= 0x9F)) found += c;
    }
    return found;
}

TEST_P(StoredText, IsShownWithItsControlBytesEscaped) {
    world::write_symbol_directory(dir);
    dir.write("found.trp", testing::build_trap_file({world::sql_read_fault(), world::waiting_thread(3020)}));
    const std::string store = new_store();
    ASSERT_EQ(on_store(store, {"add", "-p", "syms", "found.trp"}).status, 0);
    std::string signature_id;
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        signature_id = store::as_text(crash_store.database().query("SELECT signature_id FROM traps").at(0).at(0));
    }
    ASSERT_EQ(on_store(store, {"mark-fixed", signature_id, "--release", "001a"}).status, 0);
    const std::string weird_signature = "A\x1b[31mB\tCD";
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        store::Database& db = crash_store.database();
        db.execute("UPDATE traps SET signature = ?", {weird_signature});
        db.execute("UPDATE sig_totals SET signature = ?", {weird_signature});
        db.execute("UPDATE sig_releases SET release = ?", {std::string("00\r1a")});
        db.execute("UPDATE sig_days SET day = ?", {std::string("2027-01-\x07"
                                                               "3")});
        db.execute("UPDATE marks SET signature = ?, release = ?",
                   {std::string("gone\x1b]0;title\x07"), std::string("1\x7f"
                                                                     "a")});
        db.execute("UPDATE frame_symbols SET module = ? WHERE symbol = 'sql_execute'", {std::string("QMX\x1bSQL")});
    }
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> escaped;
    };
    for (const Case& c : {Case{{"top"}, {"A\\x1b[31mB\\x09CD", "00\\x0d1a: 1"}},
                          Case{{"new", "--release", "001a"}, {"A\\x1b[31mB\\x09CD"}},
                          Case{{"regressed"}, {"gone\\x1b]0;title\\x07", "1\\x7fa"}},
                          Case{{"signature", signature_id}, {"A\\x1b[31mB\\x09CD", "00\\x0d1a", "2027-01-\\x073"}},
                          Case{{"search", "sql_execute"}, {"QMX\\x1bSQL!sql_execute"}}}) {
        SCOPED_TRACE(c.command[0]);
        const ToolRun result = on_store(store, c.command);
        EXPECT_EQ(result.status, 0) << result.standard_error;
        EXPECT_EQ(control_bytes_in(result.standard_output), "") << result.standard_output;
        for (const std::string& text : c.escaped) {
            EXPECT_NE(result.standard_output.find(text), std::string::npos) << text << "\n" << result.standard_output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, StoredText, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

}  // namespace
}  // namespace qmx
