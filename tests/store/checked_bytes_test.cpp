// Every blob is checked against its SHA-256 and size: a stored trap or
// symbol file whose bytes are not the ones its id names is refused by show,
// resign, export and the store's own reading, with its id and the reason,
// never shown as a report of other bytes; an import stores nothing of a file
// that is cut short, whose end record does not hold, or that carries such a
// blob, replaces a stored blob found damaged by the file's, and refuses a
// row the store holds otherwise. On SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "store/blob_rows.h"
#include "store_world.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace store_testing;
namespace world = testing::world;

// Two lowercase digits a byte, the high half first, so the byte 0x4f gives "4f". The import tests
// build chunk lines with it, so it must match how an export writes bytes; the assertion on the
// found trap's chunk line checks that it does.
std::string hex_of(const Bytes& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xf];
    }
    return text;
}

// Splits at line feeds and drops them. A feed at the very end adds no empty last line: "a\nb\n"
// and "a\nb" both give a and b, so a caller cannot tell from the result whether the text ended
// with a feed. An empty line in the middle is kept as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        // Without a feed, find gives npos and the count becomes far larger than the text; substr
        // clips it, so the rest of the text is taken as the last line.
        lines.push_back(text.substr(start, feed - start));
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    return lines;
}

// Puts a feed after every line, the last too, so it undoes lines_of exactly when the text ended
// with a feed.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The 1-based number of the first line that begins with `prefix`; 0 when none does.
std::size_t line_number(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind from position 0 can match only at the line's beginning, so this is a test of the
        // prefix and not a search through the line.
        if (lines[i].rfind(prefix, 0) == 0) return i + 1;
    }
    return 0;
}

// Changes one bit of a copy and keeps the length, so the size still agrees and only the SHA-256
// can tell the difference. An index past the end throws from at().
Bytes flipped(Bytes bytes, std::size_t at) {
    bytes.at(at) ^= 0x04;
    return bytes;
}

// The ids below are computed from these bytes, so the order of these definitions matters: within
// one file, globals are initialised from top to bottom.
const Bytes FOUND_TRAP = testing::build_trap_file({world::sql_read_fault(), world::waiting_thread(3020)});
const Bytes OTHER_TRAP = small_trap(0x1a, 0x10001000, 3);
const std::string FOUND_ID = store::sha256_hex(FOUND_TRAP);
const std::string SYS_ID = store::sha256_hex(world::symbol_files().at("QMXSYS.dbg"));

// The tables whose rows an import that refuses must leave as they were.
const std::vector<std::string> TABLES{"blobs",        "blob_chunks",  "traps",         "trap_names",
                                      "trap_records", "symbol_sets",  "frame_symbols", "marks",
                                      "sig_totals",   "sig_releases", "sig_days"};

// Runs the tool and the store's own classes over one small store of two traps, on the database
// that the test's parameter chooses. The tests damage rows directly through SQL or edit the lines
// of an export, then compare whole messages, so a changed wording in the tool shows up here.
class CheckedBytes : public EitherStore {
protected:
    void SetUp() override {
        EitherStore::SetUp();
        // A skip in the base's SetUp returns from that function alone, so without this check the
        // files would still be written for a test that is not going to run.
        if (IsSkipped()) return;
        world::write_symbol_directory(dir);
        dir.write("found.trp", FOUND_TRAP);
        dir.write("other.trp", OTHER_TRAP);
    }
    // A store of found.trp (with its symbol files) and other.trp.
    std::string added_store() {
        const std::string store = new_store();
        const ToolRun added = on_store(store, {"add", "-p", "syms", "found.trp", "other.trp"});
        EXPECT_EQ(added.status, 0) << added.standard_error;
        return store;
    }
    // Leaves whole.export in the test's directory as well as returning its text. Several tests
    // import that file by name later, so a second call replaces what they would read.
    std::string exported(const std::string& store) {
        const std::string file = dir.file("whole.export");
        // Removes what an earlier call left, so the text read back can only be from this export.
        // Removing a file that is not there is no error.
        std::filesystem::remove(file);
        const ToolRun result = on_store(store, {"export", file});
        EXPECT_EQ(result.status, 0) << result.standard_error;
        return read_whole(file);
    }
    // The rows of every table, to see that nothing changed.
    static std::map<std::string, std::int64_t> row_counts(const std::string& store) {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        std::map<std::string, std::int64_t> counts;
        for (const std::string& table : TABLES) counts[table] = count(crash_store, "SELECT count(*) FROM " + table);
        return counts;
    }
    static Bytes stored_bytes(const std::string& store, const std::string& sha) {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        Bytes bytes;
        EXPECT_TRUE(crash_store.read_blob(
            sha, [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); }));
        return bytes;
    }
    // The blob's one chunk, unpacked, made these bytes.
    static void set_chunk(const std::string& store, const std::string& sha, const Bytes& bytes) {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        // The blobs row is left alone, so its size and id go on describing the old bytes, which is
        // what makes this damage. The update picks rows by sha only; the expected count of 1
        // therefore also checks that the blob is there and has a single chunk.
        EXPECT_EQ(crash_store.database().execute("UPDATE blob_chunks SET packing = 0, data = ? WHERE sha = ?",
                                                 {store::Blob{bytes}, sha}),
                  1);
    }
    // Runs the tool with the named file as its standard input, for the commands that take "-" in
    // place of a file name. The store option goes before the command's own arguments.
    ToolRun with_input(const std::string& store, const std::vector<std::string>& arguments,
                       const std::string& input_file) const {
        ToolOptions options;
        options.working_directory = dir.path();
        options.environment.emplace("TZ", "UTC0");
        options.standard_input = ToolOptions::StandardInput::pipe;
        options.standard_input_file = input_file;
        std::vector<std::string> all{"--store", store};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_tool(all, options);
    }
};

// Show, resign and export refuse a blob that is not the bytes its id and
// size name, with its id and the reason, status 2, and write nothing of it.
TEST_P(CheckedBytes, AStoredBlobThatIsNotItsIdIsRefusedByEveryReader) {
    // `sha` is the blob that is damaged and also decides whether the message says trap or symbol
    // file. `make` does the damage to a fresh store, and `reason` gives the end of the message
    // expected from every reader.
    struct Damage {
        std::string name;
        std::string sha;
        std::function<void(const std::string& store)> make;
        std::function<std::string()> reason;
    };
    const Bytes sys = world::symbol_files().at("QMXSYS.dbg");
    // The cases cover both checks. Where the length is unchanged, the reason is the SHA-256; where
    // it is not, the reason is the number of bytes, either too few or more than the size. The last
    // case expects the text for too few, so QMXMEM.dbg has to stay shorter than QMXSYS.dbg.
    const std::vector<Damage> damages{
        {"a bit of the trap", FOUND_ID,
         [&](const std::string& store) { set_chunk(store, FOUND_ID, flipped(FOUND_TRAP, 100)); },
         [&] { return "its bytes' SHA-256 is " + store::sha256_hex(flipped(FOUND_TRAP, 100)) + ", not its id"; }},
        {"the trap's chunk gone", FOUND_ID,
         [&](const std::string& store) {
             store::CrashStore crash_store = store::CrashStore::open(store, false);
             // The blobs row stays, so the blob is still known but has nothing to read: 0 bytes
             // against its full size.
             crash_store.database().execute("DELETE FROM blob_chunks WHERE sha = ?", {FOUND_ID});
         },
         [&] { return "its chunks hold 0 bytes, not the " + std::to_string(FOUND_TRAP.size()) + " of its size"; }},
        {"the trap's size", FOUND_ID,
         [&](const std::string& store) {
             store::CrashStore crash_store = store::CrashStore::open(store, false);
             // The opposite case: the bytes are untouched, but the size is now one less than they
             // are, so the chunks run past it by one byte.
             crash_store.database().execute("UPDATE blobs SET size = size - 1 WHERE sha = ?", {FOUND_ID});
         },
         [&] {
             return "its chunks hold more than the " + std::to_string(FOUND_TRAP.size() - 1) + " bytes of its size";
         }},
        {"a bit of a symbol file", SYS_ID,
         [&](const std::string& store) { set_chunk(store, SYS_ID, flipped(sys, 50)); },
         [&] { return "its bytes' SHA-256 is " + store::sha256_hex(flipped(sys, 50)) + ", not its id"; }},
        {"a symbol file's bytes those of another", SYS_ID,
         [&](const std::string& store) { set_chunk(store, SYS_ID, world::symbol_files().at("QMXMEM.dbg")); },
         [&] {
             return "its chunks hold " + std::to_string(world::symbol_files().at("QMXMEM.dbg").size()) +
                    " bytes, not the " + std::to_string(sys.size()) + " of its size";
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // A new store for each damage, so that one case's damage cannot cause the message expected
        // of the next.
        const std::string store = added_store();
        // Taken before the damage, to compare with after the refused resign.
        const std::string top = on_store(store, {"top"}).standard_output;
        damage.make(store);
        const std::string kind = damage.sha == FOUND_ID ? "trap " : "symbol file ";
        const std::string said =
            "qmxtrap: " + store + ": the " + kind + damage.sha + " is damaged in the store: " + damage.reason() + "\n";
        // Showing the found trap is refused for a damaged symbol file too, not just for the trap's
        // own bytes, because its report is made with the symbol files stored with it.
        for (const std::vector<std::string>& command : {std::vector<std::string>{"show", FOUND_ID},
                                                        {"show", FOUND_ID, "--json"},
                                                        {"show", FOUND_ID, "--brief"},
                                                        {"resign"},
                                                        {"export", dir.file("damaged.export")}}) {
            SCOPED_TRACE(command.back());
            const ToolRun result = on_store(store, command);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.standard_output, "");
            EXPECT_EQ(result.standard_error, said);
        }
        // The refused export must not leave a file behind, not even one with the rows that came
        // before the damaged blob.
        EXPECT_FALSE(dir.exists("damaged.export"));
        // resign changed nothing.
        EXPECT_EQ(on_store(store, {"top"}).standard_output, top);
        // The store's own reading, which every reader (the server's file
        // download too) goes through.
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        EXPECT_THROW(crash_store.read_blob(damage.sha, [](std::span<const std::uint8_t>) {}), store::BlobDamage);
    }
}

// An import stores nothing of a file that holds a damaged item, is cut
// short or whose end record does not hold; the store keeps what it had.
TEST_P(CheckedBytes, AnExportThatIsNotWholeOrNotItsIdsStoresNothing) {
    // The edits below work on the lines of one good export, so the assertions first pin down the
    // layout they rely on: the header line, the end record as the last line, and the place of the
    // rows to be changed.
    const std::string source = added_store();
    const std::string text = exported(source);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.front(), "qmxtrap-store-export\t2.2");
    ASSERT_EQ(lines.back().rfind("end\t", 0), 0u);
    // Fields are parted by tabs and each value begins with a letter for its type: s for text, i
    // for a whole number, b for bytes in hex.
    const std::string trap_chunk = "blob_chunks\ts" + FOUND_ID + "\ti0\tb";
    const std::size_t trap_blob = line_number(lines, "blobs\ts" + FOUND_ID + "\t");
    const std::size_t sys_blob = line_number(lines, "blobs\ts" + SYS_ID + "\t");
    const std::size_t trap_row = line_number(lines, "traps\ts" + FOUND_ID + "\t");
    ASSERT_GT(trap_blob, 0u);
    ASSERT_GT(sys_blob, 0u);
    ASSERT_GT(trap_row, 0u);
    // line_number counts from 1 and at() from 0, so lines.at(trap_blob) is the line after the
    // blob's own. This checks that a blob's chunk follows it directly, which the edits at
    // trap_blob + 1 and sys_blob + 1 depend on.
    ASSERT_EQ(lines.at(trap_blob), trap_chunk + hex_of(FOUND_TRAP));
    // With the tabs on both sides, the search in the traps row finds the whole size field and not
    // the same digits inside another value.
    const std::string size_text = "\ti" + std::to_string(FOUND_TRAP.size()) + "\t";
    const Bytes sys = world::symbol_files().at("QMXSYS.dbg");

    // `change` gets its own copy of the good lines, so the cases do not build on each other. An
    // empty `problem` means that the message depends on the changed file's hash and is worked out
    // in the loop.
    struct Case {
        std::string name;
        std::function<std::vector<std::string>(std::vector<std::string>)> change;
        std::string problem;
    };
    // Makes a change that edits one line, numbered from 1. The number and the edit are captured by
    // value because the returned function is called after this one has ended.
    auto with = [](std::size_t number, std::function<void(std::string&)> edit) {
        return [number, edit](std::vector<std::string> changed) {
            edit(changed.at(number - 1));
            return changed;
        };
    };
    // The tab in the prefix keeps the blob_chunks lines out of the count.
    const std::string blobs = std::to_string(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("blobs\t", 0) == 0; }));
    // For damage in a chunk, the line named in the message is that of the blobs row, one before
    // the changed line: a blob is judged as a whole once its chunks have been read.
    const std::vector<Case> cases{
        {"a flipped bit in a trap's chunk",
         with(trap_blob + 1, [&](std::string& line) { line = trap_chunk + hex_of(flipped(FOUND_TRAP, 100)); }),
         "line " + std::to_string(trap_blob) + ": the trap " + FOUND_ID +
             " is damaged in the file: its bytes' SHA-256 is " + store::sha256_hex(flipped(FOUND_TRAP, 100)) +
             ", not its id"},
        {"a symbol file's chunk changed",
         with(sys_blob + 1,
              [&](std::string& line) { line = "blob_chunks\ts" + SYS_ID + "\ti0\tb" + hex_of(flipped(sys, 50)); }),
         "line " + std::to_string(sys_blob) + ": the symbol file " + SYS_ID +
             " is damaged in the file: its bytes' SHA-256 is " + store::sha256_hex(flipped(sys, 50)) + ", not its id"},
        {"a chunk missing",
         [&](std::vector<std::string> changed) {
             // As an index from 0, trap_blob is the chunk's line, so the blobs row stays and its
             // chunk goes.
             changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(trap_blob));
             return changed;
         },
         "line " + std::to_string(trap_blob) + ": the trap " + FOUND_ID +
             " is damaged in the file: its chunks hold 0 " + "bytes, not the " + std::to_string(FOUND_TRAP.size()) +
             " of its size"},
        {"a blob of 2^63-1 bytes",
         with(trap_blob, [&](std::string& line) { line = "blobs\ts" + FOUND_ID + "\ti9223372036854775807\tstrap"; }),
         "line " + std::to_string(trap_blob) + ": the trap " + FOUND_ID + " is damaged in the file: its chunks hold " +
             std::to_string(FOUND_TRAP.size()) + " bytes, not the 9223372036854775807 of its size"},
        {"a blob of -5 bytes",
         with(trap_blob, [&](std::string& line) { line = "blobs\ts" + FOUND_ID + "\ti-5\tstrap"; }),
         "line " + std::to_string(trap_blob) + " has an invalid value"},
        {"a trap of -5 bytes",
         with(trap_row, [&](std::string& line) { line.replace(line.find(size_text), size_text.size(), "\ti-5\t"); }),
         "line " + std::to_string(trap_row) + " is the trap " + FOUND_ID +
             " of -5 bytes, whose bytes neither the file nor the store holds"},
        {"cut at a line's end",
         [](std::vector<std::string> changed) {
             // Whole lines remain, each with its feed, so the missing end record is the only sign
             // that half of the file is gone.
             changed.resize(changed.size() / 2);
             return changed;
         },
         "the file is cut short: it has no end record"},
        {"the end record gone",
         [](std::vector<std::string> changed) {
             changed.pop_back();
             return changed;
         },
         "the file is cut short: it has no end record"},
        {"a row less",
         [&](std::vector<std::string> changed) {
             // Of N lines, the header and the end record are not rows, which leaves N - 2, the
             // number the end record still gives. With one row gone, the end record moves up to
             // line N - 1 and the file holds N - 3 rows.
             changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(line_number(changed, "trap_names\t") - 1));
             return changed;
         },
         "line " + std::to_string(lines.size() - 1) + " is an end record of " + std::to_string(lines.size() - 2) +
             " rows, " + blobs + " blobs and 2 traps, where the file holds " + std::to_string(lines.size() - 3) + ", " +
             blobs + " and 2"},
        {"a text changed",
         with(trap_row,
              [](std::string& line) {
                  // The new name is as long as the old one and is still a valid text, so no count,
                  // size or blob check can notice it. Only the hash in the end record does.
                  const std::size_t name = line.find("found.trp");
                  line.replace(name, 5, "fouNd");
              }),
         ""},
        {"a line after the end",
         [](std::vector<std::string> changed) {
             // A line in the form of a marks row, so it is refused for its place and not for its
             // form.
             changed.push_back("marks\tsa\tsb\ts001a\ti26\tsnow");
             return changed;
         },
         "line " + std::to_string(lines.size() + 1) + " follows the end record"},
    };
    // The target holds a trap of its own, so a refused import that emptied or replaced the store
    // would show in the row counts as much as one that added rows.
    const std::string target = new_store();
    {
        dir.write("other-only.trp", small_trap(0x1b, 0x10002000, 4, 9));
        ASSERT_EQ(on_store(target, {"add", "other-only.trp"}).status, 0);
    }
    const std::map<std::string, std::int64_t> before = row_counts(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem = c.problem;
        const std::string changed = joined(c.change(lines));
        if (problem.empty()) {
            // A change the rows themselves cannot tell: the end record's hash does.
            Bytes file_bytes(changed.begin(), changed.end() - static_cast<std::ptrdiff_t>(lines.back().size() + 1));
            // The hash covers everything before the end record, the header and the feeds included.
            // The bytes hashed above therefore leave out the last line and its feed, hence the
            // size plus 1.
            problem = "line " + std::to_string(lines.size()) + " is an end record whose SHA-256 is not the file's (" +
                      store::sha256_hex(file_bytes) + ")";
        }
        dir.write("changed.export", changed);
        const ToolRun result = on_store(target, {"import", dir.file("changed.export")});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error,
                  "qmxtrap: " + dir.file("changed.export") + ": " + problem + " (nothing was imported)\n");
        EXPECT_EQ(row_counts(target), before);
    }
    // Cut within a line: the line is cut short, at any byte.
    for (const std::size_t cut : {text.size() - 1, text.size() / 2, text.find(trap_chunk) + trap_chunk.size() + 10}) {
        SCOPED_TRACE(cut);
        dir.write("cut.export", text.substr(0, cut));
        // The feeds before the cut are the lines that are complete, so the broken one is the next.
        // This needs each cut to fall inside a line; a cut straight after a feed gives the message
        // about the missing end record instead.
        const std::size_t last_line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + cut, '\n')) + 1;
        const ToolRun result = on_store(target, {"import", dir.file("cut.export")});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error, "qmxtrap: " + dir.file("cut.export") + ": line " + std::to_string(last_line) +
                                             " is cut short (the file does not end with a line feed) (nothing was "
                                             "imported)\n");
        EXPECT_EQ(row_counts(target), before);
    }
    // The file whole imports, and again adds nothing.
    dir.write("whole.export", text);
    // This goes into the same target that refused all the files above, so it also shows that the
    // refusals left nothing that stands in the way of a good import.
    const ToolRun whole = on_store(target, {"import", dir.file("whole.export")});
    EXPECT_EQ(whole.status, 0) << whole.standard_error;
    EXPECT_EQ(whole.standard_error, "");
    EXPECT_EQ(whole.standard_output, "Imported 2 traps.\n");
    EXPECT_EQ(on_store(target, {"import", dir.file("whole.export")}).standard_output, "Imported 0 traps.\n");
    store::CrashStore crash_store = store::CrashStore::open(target, false);
    expect_consistent(crash_store);
}

// A file of the version before the end record still imports, saying that
// it could not be checked whole.
TEST_P(CheckedBytes, AnOlderExportImportsWithAWarning) {
    // The header's version decides: the same file without its end record is refused when its first
    // line says 2.2, as the test above shows, and imported with a warning when it says 2.
    std::vector<std::string> lines = lines_of(exported(added_store()));
    lines.front() = "qmxtrap-store-export\t2";
    lines.pop_back();
    dir.write("older.export", joined(lines));
    const std::string target = new_store();
    const ToolRun result = on_store(target, {"import", "older.export"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, "Imported 2 traps.\n");
    EXPECT_EQ(result.standard_error,
              "qmxtrap: older.export: an export of an older qmxtrap, without an end record: it could not be checked "
              "whole\n");
    // The report from the imported store must equal the one the tool makes straight from the trap
    // and the symbol directory, which shows that the symbol files came over with the trap.
    EXPECT_EQ(on_store(target, {"show", FOUND_ID}).standard_output, tool({"-p", "syms", "found.trp"}).standard_output);
}

// A stored blob found damaged is replaced by the file's bytes, which pass;
// a row the store holds otherwise refuses the import, naming the row.
TEST_P(CheckedBytes, ADamagedStoredBlobIsReplacedAndAnyOtherDifferenceRefuses) {
    const std::string source = added_store();
    std::string signature_id;
    {
        // The inner scope closes this connection before the tool works on the same store.
        store::CrashStore crash_store = store::CrashStore::open(source, false);
        signature_id = store::as_text(
            crash_store.database().query("SELECT signature_id FROM traps WHERE trap_id = ?", {FOUND_ID}).at(0).at(0));
    }
    // Marks the signature so that the export has a marks row, which the first of the differences
    // below changes.
    ASSERT_EQ(on_store(source, {"mark-fixed", signature_id, "--release", "001a"}).status, 0);
    const std::vector<std::string> lines = lines_of(exported(source));
    const std::string target = new_store();
    ASSERT_EQ(on_store(target, {"import", "whole.export"}).status, 0);
    const std::string shown = on_store(source, {"show", FOUND_ID}).standard_output;

    for (const std::string& sha : {FOUND_ID, SYS_ID}) {
        // Three bytes fit neither the size nor the SHA-256 of either blob.
        set_chunk(target, sha, {1, 2, 3});
        const ToolRun replaced = on_store(target, {"import", "whole.export"});
        EXPECT_EQ(replaced.status, 0) << replaced.standard_error;
        // No trap is new, so the count is 0 although a blob was repaired: the repair is told on
        // standard error alone, and the status stays 0.
        EXPECT_EQ(replaced.standard_output, "Imported 0 traps.\n");
        EXPECT_EQ(replaced.standard_error, "qmxtrap: " + target + ": the " +
                                               (sha == FOUND_ID ? "trap " : "symbol file ") + sha +
                                               " was damaged in the store: the file's bytes replace it\n");
        EXPECT_EQ(on_store(target, {"show", FOUND_ID}).standard_output, shown);
    }
    {
        store::CrashStore crash_store = store::CrashStore::open(target, false);
        expect_consistent(crash_store);
    }

    // `sql` alters the store after a good import, `row` finds the line of the file that then
    // disagrees with it, and `named` is the message after that line's number.
    struct Difference {
        std::string name, sql;
        std::string row;  // the line's beginning
        std::string named;
    };
    // The marks message is left open at its end, because it goes on with the signature's id, which
    // is read from the exported line below. For the blob, the kind in the message is the store's,
    // symbol, where the file says trap.
    const std::vector<Difference> differences{
        {"a mark at another release", "UPDATE marks SET release = '001b', release_number = 27", "marks\t",
         "is a marks row the store holds otherwise, for "},
        {"a trap's first name", "UPDATE traps SET first_name = 'renamed.trp' WHERE trap_id = '" + FOUND_ID + "'",
         "traps\ts" + FOUND_ID, "is a traps row the store holds otherwise, for " + FOUND_ID},
        {"a blob's kind", "UPDATE blobs SET kind = 'symbol' WHERE sha = '" + FOUND_ID + "'", "blobs\ts" + FOUND_ID,
         "is a blobs row the store holds otherwise, for " + FOUND_ID + " (" + std::to_string(FOUND_TRAP.size()) +
             " bytes, symbol)"},
    };
    for (const Difference& difference : differences) {
        SCOPED_TRACE(difference.name);
        const std::string store = new_store();
        ASSERT_EQ(on_store(store, {"import", "whole.export"}).status, 0);
        {
            store::CrashStore crash_store = store::CrashStore::open(store, false);
            crash_store.database().execute(difference.sql, {});
        }
        // Counted after the row was altered, so the comparison is with the store as the refused
        // import found it.
        const std::map<std::string, std::int64_t> before = row_counts(store);
        const ToolRun refused = on_store(store, {"import", "whole.export"});
        EXPECT_EQ(refused.status, 2);
        std::string named = difference.named;
        if (difference.row == "marks\t") {
            // Seven characters are skipped: the six of "marks" and its tab, and the type letter of
            // the first value. Cutting at the next tab then leaves that value alone at the end of
            // the message.
            named += lines.at(line_number(lines, "marks\t") - 1).substr(7);
            named = named.substr(0, named.find('\t'));
        }
        EXPECT_EQ(refused.standard_error, "qmxtrap: whole.export: line " +
                                              std::to_string(line_number(lines, difference.row)) + " " + named +
                                              " (nothing was imported)\n");
        EXPECT_EQ(row_counts(store), before);
    }
}

// import - reads standard input, whole or cut short as a file is: what
// export - writes moves a store without a file.
TEST_P(CheckedBytes, ImportReadsStandardInput) {
    const std::string source = added_store();
    const std::string text = exported(source);
    const ToolRun streamed = on_store(source, {"export", "-"});
    EXPECT_EQ(streamed.status, 0) << streamed.standard_error;
    // Export to standard output must give the same bytes as export to a file, or the two could not
    // be used in place of each other.
    EXPECT_EQ(streamed.written_standard_output, text);
    const std::string target = new_store();
    // Adding 1 keeps the feed that ends the last row, so the text ends with a whole line and the
    // message is about the end record, not about a line cut short.
    dir.write("cut.export", text.substr(0, text.rfind("\nend\t") + 1));
    const ToolRun cut = with_input(target, {"import", "-"}, "cut.export");
    EXPECT_EQ(cut.status, 2);
    EXPECT_EQ(cut.standard_error,
              "qmxtrap: standard input: the file is cut short: it has no end record (nothing was imported)\n");
    // The same target as for the cut input: had that import kept a trap, fewer than 2 would be
    // counted here.
    const ToolRun result = with_input(target, {"import", "-"}, "whole.export");
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "Imported 2 traps.\n");
    EXPECT_EQ(on_store(target, {"show", FOUND_ID}).standard_output, tool({"-p", "syms", "found.trp"}).standard_output);
}

// Each test above runs once on SQLite and once on PostgreSQL, so the expected messages have to
// hold for both.
INSTANTIATE_TEST_SUITE_P(Databases, CheckedBytes, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         backend_name);

}  // namespace
}  // namespace qmx
