#include "store/crash_store.h"

#include <algorithm>
#include <cassert>

#include "store/schema.h"
#include "store/sha256.h"

namespace qmx::store {

std::string symbol_set_id(const std::vector<UsedSymbolFile>& used) {
    if (used.empty()) return {};
    std::vector<const UsedSymbolFile*> files;
    for (const UsedSymbolFile& symbol : used) files.push_back(&symbol);
    std::sort(files.begin(), files.end(),
              [](const UsedSymbolFile* a, const UsedSymbolFile* b) { return a->name < b->name; });
    Sha256 hash;
    for (const UsedSymbolFile* file : files) {
        const std::string line = file->name + '\0' + file->sha + '\n';
        hash.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    }
    return hash.hex_digest();
}

std::optional<std::string> dump_key_of_time(const std::string& text) {
    // YYYY-MM-DD, then optionally THH:MM[:SS[.mmm]] and Z.
    auto digits = [&](std::size_t at, std::size_t count) {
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
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    std::string key = text.substr(0, 10);
    std::string rest = text.substr(10);
    if (rest.empty()) return key + "T00:00:00.000";
    if (rest.back() == 'Z') rest.pop_back();
    if (rest.size() < 6 || rest[0] != 'T' || !digits(11, 2) || rest[3] != ':' || !digits(14, 2)) return std::nullopt;
    std::string time = rest.substr(1, 5);
    std::string seconds = ":00";
    std::string fraction = ".000";
    if (rest.size() > 6) {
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
    if (writer_) writer_->abandon_group();
}
bool CrashStore::in_group() const { return writer_ && writer_->in_group(); }
void CrashStore::known_symbol_keys(TrapToStore& trap) const { writer_->known_symbol_keys(trap); }

void CrashStore::begin_own_transaction() {
    assert(!writer_->in_group() && "a transaction of its own only while no group is open (store_writer.h, 1)");
    database_->begin();
}

}  // namespace qmx::store
