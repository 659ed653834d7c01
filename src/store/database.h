// The one connection type of the crash store: SQLite or PostgreSQL behind
// the same few calls, so that the store's tables and queries are written
// once. Every value goes in as a bound parameter; SQL text is only ever the
// store's own constants. Statements are written with "?" placeholders; what
// differs between the two databases is said in one place, Dialect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qmx::store {

// Why a store call failed, as the exit status tells it.
enum class StoreFault {
    not_found,     // a store, trap id or signature id that cannot be opened or found (2)
    write_failed,  // disk full, read-only, locked beyond the timeout (12)
    usage,         // a bad value on the command line (64)
    damaged,       // not a store, a newer schema version (2)
};

class StoreError : public std::runtime_error {
public:
    StoreError(StoreFault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
    StoreFault fault() const { return fault_; }

private:
    StoreFault fault_;
};

// A query stopped by the connection's time budget (set_query_timeout):
// neither a lock held by another nor a fault of the store.
class QueryTooLong : public StoreError {
public:
    explicit QueryTooLong(const std::string& message) : StoreError(StoreFault::write_failed, message) {}
};

struct Blob {
    std::vector<std::uint8_t> bytes;
};

// A parameter or a column: NULL, an integer, a text or bytes.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;
using Row = std::vector<Value>;

std::int64_t as_int(const Value& value);  // NULL: 0
std::string as_text(const Value& value);  // NULL: ""
bool is_null(const Value& value);

enum class DialectKind { sqlite, postgresql };

// Where SQLite and PostgreSQL differ, for the statements of the store.
struct Dialect {
    DialectKind kind = DialectKind::sqlite;
    // The column type of bytes: BLOB or BYTEA.
    std::string_view blob_type() const { return kind == DialectKind::sqlite ? "BLOB" : "BYTEA"; }
    // "?" placeholders as the database takes them: kept for SQLite, $1, $2
    // ... for PostgreSQL. A "?" inside a quoted literal is left alone.
    std::string placeholders(std::string_view sql) const;
};

// Thread contract: a connection is used by one thread at a time. The
// checkpointer an SQLite connection starts for write_in_bulk() works on a
// second connection of its own.
class Database {
public:
    virtual ~Database() = default;
    const Dialect& dialect() const { return dialect_; }
    // Runs a statement; its rows, all of them (the store's queries bound
    // their rows with LIMIT or by a key).
    virtual std::vector<Row> query(std::string_view sql, const std::vector<Value>& parameters = {}) = 0;
    // Runs a statement and says how many rows it changed.
    virtual std::int64_t execute(std::string_view sql, const std::vector<Value>& parameters = {}) = 0;
    // Runs statements without parameters (the schema, pragmas).
    virtual void execute_script(std::string_view sql) = 0;
    // A connection about to write much (add, the server): where the database
    // copies its log back into the file, that is done beside the writer
    // from now until the connection closes, not by the writer itself.
    // Thread contract: that checkpointer is a thread of its own (a JobThread:
    // none when it cannot be started, and the writer copies the log itself)
    // with a connection of its own; the connection's calls stay the
    // owner's, one thread at a time.
    virtual void write_in_bulk() {}
    // Called between groups of commits, while no transaction is open.
    virtual void between_groups() {}
    // Whether the connection was lost (a PostgreSQL server that restarted or
    // went away); an SQLite file's never is.
    virtual bool lost() const { return false; }
    // Connects once more, while no transaction is open; true when the
    // connection works now. A transaction that begins on a lost connection
    // connects again first by itself.
    virtual bool reconnect() { return !lost(); }
    // Every statement from now on is stopped once it has run `milliseconds`
    // (0: never), with QueryTooLong: through SQLite's progress handler, or
    // PostgreSQL's statement_timeout. For a connection that only reads.
    virtual void set_query_timeout(unsigned milliseconds) { (void)milliseconds; }
    // The store as the user named it (never with a password).
    const std::string& name() const { return name_; }
    // Why the store's name no longer leads to the file this connection has
    // open (an SQLite file replaced, moved or removed since it was opened:
    // a backup moved into its place); empty while it does, and always for
    // PostgreSQL. Once it has been replaced the connection copies its log
    // into the file it has open and empties it, so that the log no longer
    // holds pages of that file for the new one; it never writes the new one.
    virtual std::string replaced() { return {}; }

    // A transaction that writes: on SQLite it takes the write lock at once.
    // A store whose file was replaced since it was opened is written no
    // more: StoreError (write_failed) with the reason.
    void begin() {
        if (const std::string why = replaced(); !why.empty()) throw StoreError(StoreFault::write_failed, why);
        execute_script(dialect_.kind == DialectKind::sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    // A transaction that only reads, one snapshot of the store (from its
    // first read on) whatever others commit meanwhile, and that holds no
    // writer up.
    void begin_snapshot() {
        execute_script(dialect_.kind == DialectKind::sqlite ? "BEGIN"
                                                            : "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    }
    void commit() { execute_script("COMMIT"); }
    void rollback() noexcept;

protected:
    Database(DialectKind kind, std::string name) : name_(std::move(name)) { dialect_.kind = kind; }

private:
    Dialect dialect_;
    std::string name_;
};

// The advisory lock on PostgreSQL that the one writer of a store holds for
// a group (store_writer.h, 3) and while the tables are made or upgraded.
inline constexpr std::int64_t STORE_WRITER_LOCK = 0x716d78;

// How a store is opened.
enum class OpenMode {
    existing,  // it must exist (every command but add)
    create,    // made when missing (add, import)
};

// What the command line allows a connection beyond the rules.
struct StoreAccess {
    // A password from PGPASSWORD or ~/.pgpass may go to a PostgreSQL server
    // off this machine without TLS that verifies the server, where the URI
    // names that sslmode itself (--allow-cleartext-password).
    bool cleartext_password = false;
};

// True when STORE names a PostgreSQL server (postgresql:// or postgres://).
bool names_postgresql(std::string_view store);

// Opens the store: an SQLite file or a PostgreSQL connection URI. A URI that
// holds a password is refused, and the password never shown; so is one that
// would send a password from PGPASSWORD or ~/.pgpass to a server that is
// neither a Unix socket nor a loopback address without sslmode=verify-ca or
// verify-full, unless `access` allows it.
std::unique_ptr<Database> open_database(const std::string& store, OpenMode mode, const StoreAccess& access = {});

// The two kinds, for open_database and the tests.
std::unique_ptr<Database> open_sqlite(const std::string& path, OpenMode mode);
std::unique_ptr<Database> open_postgresql(const std::string& uri, OpenMode mode, const StoreAccess& access = {});

}  // namespace qmx::store
