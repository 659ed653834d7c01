/*
 * Ties a database connection to the writer that stores traps in it, and holds the rules for ids
 * and times that go with them. Adding traps and handling groups is passed to the StoreWriter,
 * while rejected files and the choice of a default release work on the database directly. Either a
 * group of the writer or a transaction begun here is open, never both, which begin_own_transaction
 * asserts. The time functions work on text alone and touch no store.
 */
#include "store/crash_store.h"

#include <algorithm>
#include <cassert>

#include "store/schema.h"
#include "store/sha256.h"

namespace qmx::store {

// Sorting by name makes the id independent of the order in which the files were used. No files
// give an empty id, not the hash of nothing.
std::string symbol_set_id(const std::vector<UsedSymbolFile>& used) {
    if (used.empty()) return {};
    std::vector<const UsedSymbolFile*> files;
    for (const UsedSymbolFile& symbol : used) files.push_back(&symbol);
    std::sort(files.begin(), files.end(),
              [](const UsedSymbolFile* a, const UsedSymbolFile* b) { return a->name < b->name; });
    Sha256 hash;
    for (const UsedSymbolFile* file : files) {
        // The separators keep name and sha apart: without them "ab" with "c" would hash like "a"
        // with "bc".
        const std::string line = file->name + '\0' + file->sha + '\n';
        hash.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    }
    return hash.hex_digest();
}

// Brings times of different precision to one form of 23 characters, so that comparing keys as text
// compares them as times. "2024-03-05T07:08Z" becomes "2024-03-05T07:08:00.000".
std::optional<std::string> dump_key_of_time(const std::string& text) {
    // YYYY-MM-DD, then optionally THH:MM[:SS[.mmm]] and Z.
    auto digits = [&](std::size_t at, std::size_t count) {
        // The length is tested first, so a text that is too short fails here instead of being read
        // past its end.
        if (at + count > text.size()) return false;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
        }
        return true;
    };
    if (!digits(0, 4) || text.size() < 10 || text[4] != '-' || !digits(5, 2) || text[7] != '-' || !digits(8, 2)) {
        return std::nullopt;
    }
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    // A range check only: 2024-02-31 gets a key here, though is_dump_time refuses it.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    std::string key = text.substr(0, 10);
    std::string rest = text.substr(10);
    if (rest.empty()) return key + "T00:00:00.000";
    if (rest.back() == 'Z') rest.pop_back();
    // rest starts at text[10], so rest[1] is text[11]; digits() counts in text, the other tests in
    // rest. A date followed by "Z" alone ends here, as rest is then empty.
    if (rest.size() < 6 || rest[0] != 'T' || !digits(11, 2) || rest[3] != ':' || !digits(14, 2)) return std::nullopt;
    std::string time = rest.substr(1, 5);
    std::string seconds = ":00";
    std::string fraction = ".000";
    if (rest.size() > 6) {
        // After the minutes only two lengths pass: 9 with seconds (T07:08:09) and 13 with
        // milliseconds (T07:08:09.250).
        if (rest.size() < 9 || rest[6] != ':' || !digits(17, 2)) return std::nullopt;
        seconds = rest.substr(6, 3);
        if (rest.size() > 9) {
            if (rest.size() != 13 || rest[9] != '.' || !digits(20, 3)) return std::nullopt;
            fraction = rest.substr(9, 4);
        }
    }
    if (std::stoi(time.substr(0, 2)) > 23 || std::stoi(time.substr(3, 2)) > 59 || std::stoi(seconds.substr(1)) > 59) {
        return std::nullopt;
    }
    return key + "T" + time + seconds + fraction;
}

CrashStore CrashStore::open(const std::string& store, bool create, const StoreAccess& access) {
    std::unique_ptr<Database> database = open_database(store, create ? OpenMode::create : OpenMode::existing, access);
    prepare_schema(*database, create);
    return CrashStore(std::move(database));
}

// The writer is made from *database_, so database_ has to be declared before writer_ in the class.
// Both are held by pointer, so moving a CrashStore leaves the Database at its address.
CrashStore::CrashStore(std::unique_ptr<Database> database)
    : database_(std::move(database)), writer_(std::make_unique<StoreWriter>(*database_)) {}
CrashStore::CrashStore(CrashStore&&) noexcept = default;
CrashStore& CrashStore::operator=(CrashStore&& other) noexcept {
    // The writer goes before the connection it writes through.
    writer_.reset();
    database_ = std::move(other.database_);
    writer_ = std::move(other.writer_);
    return *this;
}
CrashStore::~CrashStore() = default;

const std::string& CrashStore::name() const { return database_->name(); }
Database& CrashStore::database() { return *database_; }

AddOutcome CrashStore::add_trap(const TrapToStore& trap) { return writer_->add_trap(trap); }
void CrashStore::begin_group() { writer_->begin_group(); }
void CrashStore::finish_group() { writer_->finish_group(); }
void CrashStore::abandon_group() noexcept {
    // A store that was moved from has no writer; this and in_group allow for that, while the other
    // calls need one.
    if (writer_) writer_->abandon_group();
}
bool CrashStore::in_group() const { return writer_ && writer_->in_group(); }
void CrashStore::known_symbol_keys(TrapToStore& trap) const { writer_->known_symbol_keys(trap); }

bool is_dump_time(const std::string& text) {
    // YYYY-MM-DDTHH:MM:SS.mmm and an optional Z.
    if (text.size() != 23 && !(text.size() == 24 && text[23] == 'Z')) return false;
    const char* pattern = "dddd-dd-ddTdd:dd:dd.ddd";
    for (std::size_t i = 0; i < 23; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
    }
    // The pattern has matched by now, so stoi gets digits only and cannot throw.
    const auto number = [&](std::size_t at, std::size_t count) { return std::stoi(text.substr(at, count)); };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (year < 1601 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 2023-02-29 fails against 28, 2024-02-29 passes against 29; 1900 is no leap year, 2000 is.
    if (day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    return number(11, 2) < 24 && number(14, 2) < 60 && number(17, 2) < 60;
}

// False has two meanings: a real day, or text not shaped like a day at all. A year before 1601
// counts as impossible, because is_dump_time refuses it.
bool is_impossible_day(const std::string& day) {
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (day[at] < '0' || day[at] > '9') return false;
    }
    return !is_dump_time(day + "T00:00:00.000");
}

void CrashStore::add_rejected(const RejectedFile& file, const std::string& remove_before) {
    // The group is left open on return, so the removal and the new record become lasting only when
    // the group is finished.
    writer_->begin_group();
    remove_rejected_before(*database_, remove_before);
    record_rejected(*database_, file);
}

std::int64_t CrashStore::remove_old_rejected(const std::string& remove_before) {
    // Most calls find none and write nothing.
    const std::vector<Row> old =
        database_->query("SELECT count(*) FROM rejected_files WHERE received < ?", {remove_before});
    if (old.empty() || as_int(old[0][0]) == 0) return 0;
    // Outside the try: if the begin itself throws, there is no transaction to roll back.
    begin_own_transaction();
    try {
        const std::int64_t removed = remove_rejected_before(*database_, remove_before);
        database_->commit();
        return removed;
    } catch (...) {
        database_->rollback();
        throw;
    }
}

std::optional<std::int64_t> CrashStore::default_release() {
    // The releases and their counts from the aggregates; the newest trap of
    // each through the index of traps by release and received time.
    std::vector<std::pair<std::int64_t, std::int64_t>> counted;
    for (const Row& row : database_->query("SELECT release_number, sum(traps) FROM sig_releases "
                                           "GROUP BY release_number ORDER BY release_number DESC")) {
        counted.emplace_back(as_int(row[0]), as_int(row[1]));
    }
    // Small releases are passed over only when some release reaches the threshold; if none does,
    // all of them compete.
    const bool any_big = std::any_of(counted.begin(), counted.end(),
                                     [](const auto& release) { return release.second >= DEFAULT_RELEASE_TRAPS; });
    std::optional<std::int64_t> chosen;
    std::string chosen_received;
    for (const auto& [number, traps] : counted) {
        if (any_big && traps < DEFAULT_RELEASE_TRAPS) continue;
        const std::vector<Row> rows =
            database_->query("SELECT max(added) FROM traps WHERE release_number = ?", {number});
        const std::string received = rows.empty() ? std::string() : as_text(rows[0][0]);
        // From the highest number down: a later one wins only when newer.
        if (!chosen || received > chosen_received) {
            chosen = number;
            chosen_received = received;
        }
    }
    return chosen;
}

// SQLite refuses a BEGIN inside an open transaction, so callers must finish or abandon a group
// first.
void CrashStore::begin_own_transaction() {
    assert(!writer_->in_group() && "a transaction of its own only while no group is open (store_writer.h, 1)");
    database_->begin();
}

}  // namespace qmx::store
