// libFuzzer target: the store's export file, read by import (qmxtrap --store
// STORE import FILE; store/export_file.h) into a new SQLite store.
//
// Input layout: the export file's bytes.
//
// Checks: the import ends done or with a reason, never "unreadable" (the file
// is there), with a message exactly when it is not done. A file refused
// stores nothing: no trap, no blob, no aggregate. A file taken begins with
// the export's header and one of the versions import reads, is checked
// whole exactly when it has the version with the end record, adds at most
// as many traps as it has traps rows and exactly as many as the store then
// holds, and the aggregates count those traps; taken again it adds none;
// and the store exported is taken whole by another new store, with the same
// traps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/output_stream.h"
#include "scratch_files.h"
#include "store/crash_store.h"
#include "store/export_file.h"

namespace {

namespace fs = std::filesystem;
using qmx::store::CrashStore;
using qmx::store::ImportCounts;
using qmx::store::ImportEnd;

// A new store under the scratch directory, any older one of the name gone.
CrashStore new_store(const fs::path& path) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix, ignored);
    return CrashStore::open(path.string(), true);
}

std::int64_t count_of(CrashStore& store, const char* query) {
    const std::vector<qmx::store::Row> rows = store.database().query(query);
    if (rows.size() != 1 || rows[0].size() != 1) std::abort();
    return qmx::store::as_int(rows[0][0]);
}

std::int64_t traps_of(CrashStore& store) { return count_of(store, "SELECT count(*) FROM traps"); }

// The lines of the file that begin with `table` and a tab.
std::int64_t rows_named(std::string_view text, std::string_view table) {
    std::int64_t rows = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.size() > table.size() && line.starts_with(table) && line[table.size()] == '\t') ++rows;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return rows;
}

ImportEnd import_into(CrashStore& store, const fs::path& file, ImportCounts& counts) {
    std::string error;
    const ImportEnd end = qmx::store::import_store(store, file.string(), counts, error);
    if (end == ImportEnd::unreadable) std::abort();
    if ((end == ImportEnd::done) != error.empty()) std::abort();
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& work = qmx::fuzz::work_directory();
    const fs::path file = work / "input.export";
    if (!qmx::fuzz::write_file(file, data, size)) {
        qmx::fuzz::say_input_skipped("fuzz_import", file);
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    CrashStore store = new_store(work / "store.sqlite");
    ImportCounts counts;
    if (import_into(store, file, counts) != ImportEnd::done) {
        // Nothing of a refused file is kept.
        if (traps_of(store) != 0 || count_of(store, "SELECT count(*) FROM blobs") != 0 ||
            count_of(store, "SELECT count(*) FROM trap_names") != 0 ||
            count_of(store, "SELECT count(*) FROM sig_totals") != 0) {
            std::abort();
        }
        return 0;
    }

    const std::string header = std::string(qmx::store::EXPORT_HEADER) + "\t";
    if (!text.starts_with(header)) std::abort();
    const std::string_view version = text.substr(header.size(), text.find_first_of("\r\n") - header.size());
    // Both versions with an end record are checked whole.
    const bool with_end = version == qmx::store::EXPORT_VERSION || version == qmx::store::EXPORT_VERSION_WITHOUT_SLOTS;
    if (!with_end && version != qmx::store::EXPORT_VERSION_WITHOUT_END) std::abort();
    if (counts.checked_whole != with_end) std::abort();
    if (!counts.replaced.empty()) std::abort();  // a new store has no blob to replace
    const std::int64_t stored = traps_of(store);
    if (counts.traps != stored || stored > rows_named(text, "traps")) std::abort();
    if (count_of(store, "SELECT coalesce(sum(traps), 0) FROM sig_totals") != stored) std::abort();

    // Taken again: every row is the store's already.
    ImportCounts again;
    if (import_into(store, file, again) != ImportEnd::done || again.traps != 0 || traps_of(store) != stored) {
        std::abort();
    }

    // What the store holds, exported and taken by another store.
    const fs::path exported = work / "again.export";
    std::string error, exported_text;
    {
        qmx::OutputStream out(exported_text);
        if (!qmx::store::export_store(store, out, exported.string(), error) || !out.close()) std::abort();
    }
    {
        std::ofstream file(exported, std::ios::binary);
        file << exported_text;
        if (!file) std::abort();
    }
    CrashStore other = new_store(work / "other.sqlite");
    ImportCounts copied;
    if (import_into(other, exported, copied) != ImportEnd::done || !copied.checked_whole || copied.traps != stored ||
        traps_of(other) != stored) {
        std::abort();
    }
    return 0;
}
