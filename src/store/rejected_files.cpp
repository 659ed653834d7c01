/*
 * Keeps rejected files as rows of one table, keyed by the hash of their bytes, and lists, finds
 * and expires them. Reads share one column list and one row reader; the lookup of a single file
 * adds the kept bytes, which the listing leaves out. Expiry compares received times as text, so
 * the cutoff must have the same format as the stored times.
 */
#include "store/rejected_files.h"

#include "json/iso_time.h"

namespace qmx::store {

namespace {

// The order is fixed by file_of, which reads by position; rejected_file appends kept after these
// seven, at index 7.
constexpr const char* COLUMNS = "sha, size, name, source, reason, received, times";

RejectedFile file_of(const Row& row) {
    RejectedFile file;
    file.sha = as_text(row[0]);
    file.size = static_cast<std::uint64_t>(as_int(row[1]));
    file.name = as_text(row[2]);
    file.source = as_text(row[3]);
    file.reason = as_text(row[4]);
    file.received = as_text(row[5]);
    file.times = as_int(row[6]);
    return file;
}

// Upper-case digits are refused, not folded, since the range search compares text.
bool is_hex_prefix(const std::string& text) {
    if (text.size() < 8 || text.size() > 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// On a repeat, size and kept stay as first stored, as the same hash means the same bytes.
// file.times is not read: a new row starts at 1.
void record_rejected(Database& database, const RejectedFile& file) {
    std::vector<std::uint8_t> kept(file.kept.begin(), file.kept.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                              file.kept.size(), REJECTED_KEPT_BYTES)));
    database.execute(
        "INSERT INTO rejected_files (sha, size, name, source, reason, received, times, kept) "
        "VALUES (?, ?, ?, ?, ?, ?, 1, ?) ON CONFLICT (sha) DO UPDATE SET name = excluded.name, "
        "source = excluded.source, reason = excluded.reason, received = excluded.received, "
        "times = rejected_files.times + 1",
        {file.sha, static_cast<std::int64_t>(file.size), file.name, file.source, file.reason, file.received,
         Blob{std::move(kept)}});
}

std::int64_t remove_rejected_before(Database& database, const std::string& received_before) {
    const std::vector<Row> rows =
        database.query("SELECT count(*) FROM rejected_files WHERE received < ?", {received_before});
    const std::int64_t count = rows.empty() ? 0 : as_int(rows[0][0]);
    // The comparison is strict, so a row received exactly at the cutoff stays.
    if (count > 0) database.execute("DELETE FROM rejected_files WHERE received < ?", {received_before});
    return count;
}

std::string rejected_cutoff(std::time_t now, std::int64_t days) {
    // 30 days give 2,592,000 seconds; 0 days make the cutoff now.
    const std::int64_t seconds = days * 86'400;
    return iso_unix_time(now - static_cast<std::time_t>(seconds));
}

std::vector<RejectedFile> rejected_files(Database& database) {
    std::vector<RejectedFile> files;
    for (const Row& row :
         database.query(std::string("SELECT ") + COLUMNS + " FROM rejected_files ORDER BY received DESC, sha")) {
        files.push_back(file_of(row));
    }
    return files;
}

std::optional<RejectedFile> rejected_file(Database& database, const std::string& sha_or_prefix) {
    if (!is_hex_prefix(sha_or_prefix)) return std::nullopt;
    // A prefix as a range of ids: no LIKE, so that it uses the key.
    const std::string upper = sha_or_prefix + std::string(64 - sha_or_prefix.size(), 'f');
    // For a prefix of 8 digits the upper bound adds 56 f's; a full hash is its own bound. Two rows
    // suffice to show that a prefix is ambiguous.
    const std::vector<Row> rows = database.query(std::string("SELECT ") + COLUMNS +
                                                     ", kept FROM rejected_files WHERE sha >= ? AND sha <= ? "
                                                     "ORDER BY sha LIMIT 2",
                                                 {sha_or_prefix, upper});
    // An ambiguous prefix gives the same empty answer as an unknown one.
    if (rows.size() != 1) return std::nullopt;
    RejectedFile file = file_of(rows[0]);
    // A NULL in kept leaves the bytes empty.
    if (const Blob* kept = std::get_if<Blob>(&rows[0][7])) file.kept = kept->bytes;
    return file;
}

}  // namespace qmx::store
