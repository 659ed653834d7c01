// The SQLite form of the store's connection: a local file in WAL mode, with
// synchronous=NORMAL (a power loss may lose the last commit, never the
// file) and a busy timeout, so that several adds at once wait for each other
// instead of failing.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include "jobs/job_thread.h"
#include "platform/file_access.h"
#include "store/database.h"

namespace qmx::store {

namespace {

// How long a statement waits for a lock another process holds.
int busy_timeout_milliseconds() {
    if (const char* text = std::getenv("QMXTRAP_STORE_TIMEOUT_MS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != nullptr && *end == '\0' && value >= 0 && value <= 3600000) return static_cast<int>(value);
    }
    return 30000;
}

// True for the names SQLite would keep in memory, as a file name or as a
// URI: ":memory:", "file::memory:", "file:NAME?mode=memory" and the like.
bool names_memory(std::string_view name) {
    if (name == ":memory:") return true;
    if (!name.starts_with("file:")) return false;
    name.remove_prefix(5);
    const std::size_t query = name.find('?');
    std::string_view path = name.substr(0, query);
    if (path.find('#') != std::string_view::npos) path = path.substr(0, path.find('#'));
    if (path == ":memory:") return true;
    if (query == std::string_view::npos) return false;
    std::string_view parameters = name.substr(query + 1);
    parameters = parameters.substr(0, parameters.find('#'));
    while (!parameters.empty()) {
        const std::size_t amp = parameters.find('&');
        const std::string_view parameter = parameters.substr(0, amp);
        if (parameter == "mode=memory" || parameter == "vfs=memdb") return true;
        if (amp == std::string_view::npos) break;
        parameters.remove_prefix(amp + 1);
    }
    return false;
}

// The name SQLite is given for the file: a store is a path, never a URI,
// and this build's SQLite takes a name that begins with "file:" as one
// ("file:y.sqlite" would open y.sqlite); "./" before it keeps it the name
// of the file.
std::string file_name_for_sqlite(const std::string& path) { return path.starts_with("file:") ? "./" + path : path; }

// A connection that cannot write the store makes the log files it needs
// with the store's modes then (0444), and leaves them: once the store may
// be written again, so may they, or every later write would be refused.
void let_log_files_be_written(const std::string& path) {
    if (!may_write_file(path)) return;
    std::error_code error;
    const std::filesystem::perms modes = std::filesystem::status(path, error).permissions();
    if (error) return;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string log = path + suffix;
        if (!std::filesystem::is_regular_file(log, error) || may_write_file(log)) continue;
        std::filesystem::permissions(log, modes, error);  // another user's: SQLite says read-only
    }
}

// SQLite's counts of its memory take one mutex of the process around every
// allocation: the workers of a resign, each reading with a connection of
// its own, spent more time waiting for it than reading. Nothing here reads
// those counts; they are turned off once, before SQLite's first use.
void configure_sqlite_once() {
    static std::once_flag configured;
    std::call_once(configured, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(const std::string& path, OpenMode mode)
        : Database(DialectKind::sqlite, path), file_(file_name_for_sqlite(path)) {
        configure_sqlite_once();
        std::error_code error;
        const bool exists = std::filesystem::exists(path, error);
        if (!exists && mode == OpenMode::existing) {
            throw StoreError(StoreFault::not_found, path + ": no such store (the first add makes it)");
        }
        if (exists && std::filesystem::is_directory(path, error)) {
            throw StoreError(StoreFault::not_found, path + ": is a directory, not a store");
        }
        // A device or FIFO is no store, and SQLite would make its log
        // files beside it (in /dev for /dev/null).
        if (exists && !std::filesystem::is_regular_file(path, error)) {
            throw StoreError(StoreFault::not_found, path + ": is not a regular file, not a store");
        }
        // Only add (and import) makes a store of an empty file: any other
        // command would write the header of a database into it.
        if (exists && mode != OpenMode::create && std::filesystem::file_size(path, error) == 0 && !error) {
            throw StoreError(StoreFault::not_found, path + ": an empty file, no store (the first add makes it one)");
        }
        if (exists) let_log_files_be_written(path);
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (mode == OpenMode::create) flags |= SQLITE_OPEN_CREATE;
        const int status = sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr);
        if (status != SQLITE_OK) {
            const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError(StoreFault::not_found, path + ": cannot open the store: " + reason);
        }
        sqlite3_extended_result_codes(db_, 1);
        busy_timeout_ = std::chrono::milliseconds(busy_timeout_milliseconds());
        sqlite3_busy_handler(db_, &SqliteDatabase::wait_for_lock, this);
        try {
            // A file that is no database says so at its first read.
            query("SELECT count(*) FROM sqlite_master", {});
            // The file the name leads to now: the one opened.
            opened_identity_ = file_identity(path);
            // A new store's pages are 16 KiB: a trap's bytes take a quarter
            // of the writes (and of the log's frames) that 4 KiB pages take,
            // and a chunk's last page wastes at most 16 KiB, which the
            // records and frames of small traps share with it.
            if (!exists) execute_script("PRAGMA page_size=16384");
            if (!sqlite3_db_readonly(db_, "main")) set_wal_mode();
            execute_script("PRAGMA synchronous=NORMAL");
            // The log is copied back into the file (and both synced) every
            // 256 MiB rather than every 4 MiB: an add writes many groups of
            // bytes.
            execute_script("PRAGMA wal_autocheckpoint=65536");
        } catch (...) {
            close();
            throw;
        }
    }
    ~SqliteDatabase() override { close(); }

    // A checkpointer of its own, on a second connection, copies what the
    // writer commits from the log into the file (PASSIVE: it never waits
    // for the writer nor holds it up), so that the writer only appends to
    // the log. The log starts again from its beginning when a group begins
    // after the checkpointer has copied all of it. Whatever moment the
    // process dies, the file and the log together hold every committed
    // group, as with SQLite's own checkpoints.
    void write_in_bulk() override {
        if (checkpointer_.started() || sqlite3_db_readonly(db_, "main")) return;
        sqlite3* second = nullptr;
        if (sqlite3_open_v2(file_.c_str(), &second, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(second);
            return;  // the writer keeps copying the log itself
        }
        sqlite3_busy_timeout(second, 0);
        stopping_ = false;
        // Started through the jobs' threads, as every thread is: where none
        // can be started the writer keeps copying the log itself.
        checkpointer_ = JobThread([this, second] {
            std::unique_lock<std::mutex> lock(checkpoint_mutex_);
            std::uint64_t copied_after = 0;  // the commits seen by the last pass
            while (!stopping_) {
                // A pass once a group has committed since the last one, and
                // none while nothing is written (a server waiting for uploads).
                checkpoint_wanted_.wait(lock, [&] { return stopping_ || commits_ != copied_after; });
                if (stopping_) break;
                copied_after = commits_;
                lock.unlock();
                {
                    const std::lock_guard<std::mutex> pass(pass_mutex_);
                    // A connection copies the log only once it has read
                    // through it: a read first.
                    sqlite3_exec(second, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
                    int frames = 0, copied = 0;
                    if (sqlite3_wal_checkpoint_v2(second, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) ==
                        SQLITE_OK) {
                        log_frames_.store(frames);
                    }
                }
                lock.lock();
                // At most a pass every 20 ms: the copies are of many groups.
                checkpoint_wanted_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
            }
            lock.unlock();
            sqlite3_close(second);
        });
        if (!checkpointer_.started()) {
            sqlite3_close(second);
            return;
        }
        execute_script("PRAGMA wal_autocheckpoint=0");
    }

    std::string replaced() override {
        if (!opened_identity_ || file_identity(name()) == opened_identity_) return {};
        if (!replacement_seen_) {
            replacement_seen_ = true;
            empty_log_of_open_file();
        }
        return name() +
               " is no longer the file that was opened (another was put in its place, or it was moved or removed): "
               "nothing more is written to it; start again to use the file there now";
    }

    void set_query_timeout(unsigned milliseconds) override {
        budget_ = std::chrono::milliseconds(milliseconds);
        if (milliseconds == 0) {
            sqlite3_progress_handler(db_, 0, nullptr, nullptr);
            return;
        }
        // Every thousand steps of the statement: whether it has run past its
        // budget (a nonzero answer interrupts it).
        sqlite3_progress_handler(
            db_, 1000,
            [](void* self) -> int {
                const auto& database = *static_cast<const SqliteDatabase*>(self);
                return std::chrono::steady_clock::now() > database.deadline_ ? 1 : 0;
            },
            this);
    }

    std::vector<Row> query(std::string_view sql, const std::vector<Value>& parameters) override {
        deadline_ = std::chrono::steady_clock::now() + budget_;
        sqlite3_stmt* statement = prepared(sql);
        bind(statement, parameters);
        std::vector<Row> rows;
        for (;;) {
            const int status = sqlite3_step(statement);
            if (status == SQLITE_DONE) break;
            if (status != SQLITE_ROW) fail(status, statement);
            const int columns = sqlite3_column_count(statement);
            Row row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) row.push_back(column(statement, c));
            rows.push_back(std::move(row));
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return rows;
    }

    std::int64_t execute(std::string_view sql, const std::vector<Value>& parameters) override {
        query(sql, parameters);
        return sqlite3_changes64(db_);
    }

    void execute_script(std::string_view sql) override {
        deadline_ = std::chrono::steady_clock::now() + budget_;
        char* message = nullptr;
        const int status = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
        if (message != nullptr) sqlite3_free(message);
        if (status != SQLITE_OK) fail(status, nullptr);
    }

private:
    // The change to WAL mode wants the file to itself: while another add
    // makes the tables of a new store it is busy, and is tried again until
    // the busy timeout.
    void set_wal_mode() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_milliseconds());
        for (;;) {
            const int status = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            if (status == SQLITE_OK) return;
            if ((status & 0xff) != SQLITE_BUSY && (status & 0xff) != SQLITE_LOCKED) fail(status, nullptr);
            if (std::chrono::steady_clock::now() >= give_up) fail(status, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The log starts again from its beginning only when a write begins with
    // all of it copied, and its file keeps the size it grew to: once the
    // file passes a quarter of the store's size (at least
    // LEAST_LOG_RESTART_BYTES, at most LOG_RESTART_BYTES) the writer copies
    // the rest (the last group, mostly) itself and empties the file, so that
    // the log stays that size however much is added, and a small store on
    // a small disk does not need several times its size for its log.
    void between_groups() override {
        if (!checkpointer_.started()) return;
        {
            const std::lock_guard<std::mutex> lock(checkpoint_mutex_);
            ++commits_;
        }
        checkpoint_wanted_.notify_all();
        const std::int64_t page = as_number(query("PRAGMA page_size", {}));
        const std::int64_t store_bytes = as_number(query("PRAGMA page_count", {})) * page;
        const std::int64_t restart_bytes = std::clamp(store_bytes / 4, LEAST_LOG_RESTART_BYTES, LOG_RESTART_BYTES);
        const std::int64_t frames_bytes = static_cast<std::int64_t>(log_frames_.load()) * page;
        if (frames_bytes < restart_bytes && log_file_bytes() < restart_bytes) return;
        // SQLite refuses a checkpoint at once, without the busy handler,
        // while another connection's checkpoint is under way: the
        // checkpointer's pass ends first, or under load the log would grow
        // pass after pass.
        const std::lock_guard<std::mutex> pass(pass_mutex_);
        if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK) {
            log_frames_.store(0);
        }
    }

    // The size of the log's file, wherever SQLite keeps it.
    std::int64_t log_file_bytes() const {
        const char* log = sqlite3_filename_wal(sqlite3_db_filename(db_, "main"));
        if (log == nullptr) return 0;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(log, error);
        return error ? 0 : static_cast<std::int64_t>(size);
    }

    // The end of a connection that wrote in bulk: the log copied into the
    // file whole and emptied, whoever else has the store open (SQLite does
    // it itself only for the last connection). A reader that holds it up
    // for more than a second leaves the rest to the next checkpoint.
    void copy_log_back() {
        sqlite3_busy_timeout(db_, std::min(1000, busy_timeout_milliseconds()));
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }

    // The log copied into the file this connection has open, through its
    // descriptor, and emptied (what a reader holds up is left): a log file
    // that still bears the name beside the store would otherwise be read
    // with the file put in its place, which it would damage.
    void empty_log_of_open_file() {
        if (db_ == nullptr) return;
        // A checkpoint under way (the checkpointer's) is waited for without
        // the busy handler: tried again for a second at most.
        sqlite3_busy_timeout(db_, 100);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int status = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
            if ((status & 0xff) != SQLITE_BUSY && (status & 0xff) != SQLITE_LOCKED) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sqlite3_busy_timeout(db_, busy_timeout_milliseconds());
    }

    void close() {
        if (checkpointer_.started()) {
            {
                const std::lock_guard<std::mutex> lock(checkpoint_mutex_);
                stopping_ = true;
            }
            checkpoint_wanted_.notify_all();
            checkpointer_.join();
            copy_log_back();
        }
        if (db_ != nullptr && opened_identity_ && file_identity(name()) != opened_identity_) {
            // The names of the log files may be the new file's by now: the
            // last connection's close, which would copy the log and remove
            // those names, leaves them be once the log is emptied here.
            empty_log_of_open_file();
            sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        statements_.clear();
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = nullptr;
    }

    sqlite3_stmt* prepared(std::string_view sql) {
        const std::string key(sql);
        if (const auto found = statements_.find(key); found != statements_.end()) return found->second;
        sqlite3_stmt* statement = nullptr;
        const int status = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                                              &statement, nullptr);
        if (status != SQLITE_OK) fail(status, nullptr);
        statements_.emplace(key, statement);
        return statement;
    }

    void bind(sqlite3_stmt* statement, const std::vector<Value>& parameters) {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            const Value& value = parameters[i];
            int status = SQLITE_OK;
            if (const auto* number = std::get_if<std::int64_t>(&value)) {
                status = sqlite3_bind_int64(statement, index, *number);
            } else if (const auto* text = std::get_if<std::string>(&value)) {
                status = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
            } else if (const auto* blob = std::get_if<Blob>(&value)) {
                status = sqlite3_bind_blob64(statement, index, blob->bytes.data(), blob->bytes.size(), SQLITE_STATIC);
            } else {
                status = sqlite3_bind_null(statement, index);
            }
            if (status != SQLITE_OK) fail(status, statement);
        }
    }

    static Value column(sqlite3_stmt* statement, int c) {
        switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER:
                return static_cast<std::int64_t>(sqlite3_column_int64(statement, c));
            case SQLITE_NULL:
                return nullptr;
            case SQLITE_BLOB: {
                const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
                const int size = sqlite3_column_bytes(statement, c);
                return Blob{std::vector<std::uint8_t>(data, data + size)};
            }
            default: {
                const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                const int size = sqlite3_column_bytes(statement, c);
                return std::string(data != nullptr ? data : "", static_cast<std::size_t>(size));
            }
        }
    }

    [[noreturn]] void fail(int status, sqlite3_stmt* statement) {
        const std::string detail = sqlite3_errmsg(db_);
        if (statement != nullptr) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
        switch (status & 0xff) {
            case SQLITE_INTERRUPT:
                if (budget_.count() != 0) throw QueryTooLong(name() + ": the query took too long (" + detail + ")");
                throw StoreError(StoreFault::write_failed, name() + ": the store failed (" + detail + ")");
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                throw StoreError(StoreFault::write_failed,
                                 name() + ": the store is locked beyond the timeout (" + detail + ")");
            case SQLITE_READONLY:
                throw StoreError(StoreFault::write_failed, name() + ": the store is read-only (" + detail + ")");
            case SQLITE_FULL:
                throw StoreError(StoreFault::write_failed, name() + ": the disk is full (" + detail + ")");
            case SQLITE_IOERR:
                throw StoreError(StoreFault::write_failed,
                                 name() + ": the store could not be written (" + detail + ")");
            case SQLITE_NOTADB:
                throw StoreError(StoreFault::damaged, name() + ": not a store (" + detail + ")");
            case SQLITE_CORRUPT:
                throw StoreError(StoreFault::damaged, name() + ": the store is damaged (" + detail + ")");
            case SQLITE_CANTOPEN:
                throw StoreError(StoreFault::not_found, name() + ": cannot open the store (" + detail + ")");
            default:
                throw StoreError(StoreFault::write_failed, name() + ": the store failed (" + detail + ")");
        }
    }

    const std::string file_;  // as SQLite is given it
    // A statement that finds the store locked tries again every
    // millisecond until the busy timeout: a writer that lets go of the lock
    // between its groups for a few milliseconds (resign) lets the one that
    // waits in, where SQLite's own handler sleeps up to 100 ms between tries.
    static int wait_for_lock(void* database, int tries) {
        SqliteDatabase& self = *static_cast<SqliteDatabase*>(database);
        const auto now = std::chrono::steady_clock::now();
        if (tries == 0) self.busy_since_ = now;
        if (now - self.busy_since_ >= self.busy_timeout_) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }

    sqlite3* db_ = nullptr;
    // Which file the name led to once opened; whether another was seen there.
    std::optional<FileIdentity> opened_identity_;
    bool replacement_seen_ = false;
    std::chrono::milliseconds busy_timeout_{0};
    std::chrono::steady_clock::time_point busy_since_;
    // The time budget of a statement, and when the one running ends it.
    std::chrono::milliseconds budget_{0};
    std::chrono::steady_clock::time_point deadline_{};
    std::unordered_map<std::string, sqlite3_stmt*> statements_;  // by their text
    static constexpr std::int64_t LOG_RESTART_BYTES = std::int64_t{128} << 20;
    static constexpr std::int64_t LEAST_LOG_RESTART_BYTES = std::int64_t{4} << 20;
    static std::int64_t as_number(const std::vector<Row>& rows) {
        if (rows.empty() || rows.front().empty()) return 0;
        const auto* number = std::get_if<std::int64_t>(&rows.front().front());
        return number != nullptr ? *number : 0;
    }
    // Thread contract: the checkpointer's thread uses only `second`, its
    // own connection, and the members below under checkpoint_mutex_ (and
    // log_frames_); every other call is the owner's, one thread at a time.
    // pass_mutex_ is held through each checkpoint, the checkpointer's and
    // the writer's, so that the two never meet.
    JobThread checkpointer_;
    std::atomic<int> log_frames_{0};
    std::mutex checkpoint_mutex_;
    std::mutex pass_mutex_;
    std::condition_variable checkpoint_wanted_;
    bool stopping_ = false;
    std::uint64_t commits_ = 0;  // groups committed, for the checkpointer
};

}  // namespace

std::unique_ptr<Database> open_sqlite(const std::string& path, OpenMode mode) {
    if (names_memory(path)) {
        throw StoreError(StoreFault::usage,
                         path +
                             " is a database in memory, which keeps nothing: a store is the path of an SQLite file "
                             "or a postgresql:// (or postgres://) URI");
    }
    return std::make_unique<SqliteDatabase>(path, mode);
}

}  // namespace qmx::store
