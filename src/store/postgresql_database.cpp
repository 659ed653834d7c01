// The PostgreSQL form of the store's connection, through libpq. The URI is
// a libpq connection string; its password, if any, comes from libpq's
// environment (PGPASSWORD) or password file, never from the command line,
// where every process of the machine could read it.
#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace qmx::store {

namespace {

// The type number PostgreSQL gives bytea in every database; column() uses it to tell bytes from
// text.
constexpr unsigned BYTEA_OID = 17;

// True when the URI carries a password: in its user part ("user:secret@")
// or as a "password" parameter.
bool holds_password(std::string_view uri) {
    std::string_view rest = uri.substr(uri.find("://") + 3);
    // Ends at the path or the parameters, so that an @ or a colon in those is not read as part of
    // the user. With neither, it is the whole rest.
    const std::size_t end_of_authority = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, end_of_authority);
    // In u:pw@db:5432/x the last @ leaves "u:pw" before it, whose colon means a password. In
    // db:5432/x there is no @, so the port's colon does not count.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (authority.substr(0, at).find(':') != std::string_view::npos) return true;
    }
    if (const std::size_t query = uri.find('?'); query != std::string_view::npos) {
        std::string_view parameters = uri.substr(query + 1);
        while (!parameters.empty()) {
            const std::size_t amp = parameters.find('&');
            const std::string_view parameter = parameters.substr(0, amp);
            // Compared from the start of the parameter with its "=", so that passfile=... is let
            // through.
            if (parameter.starts_with("password=") || parameter == "password") return true;
            if (amp == std::string_view::npos) break;
            parameters.remove_prefix(amp + 1);
        }
    }
    return false;
}

// The options of a connection string as libpq reads them: the URI's own,
// and for those it leaves out, the environment's (PGHOST, PGSSLMODE, ...).
class ConnectionOptions {
public:
    explicit ConnectionOptions(const std::string& uri) {
        char* error = nullptr;
        given_ = PQconninfoParse(uri.c_str(), &error);
        if (error != nullptr) PQfreemem(error);
        defaults_ = PQconndefaults();
    }
    ~ConnectionOptions() {
        if (given_ != nullptr) PQconninfoFree(given_);
        if (defaults_ != nullptr) PQconninfoFree(defaults_);
    }
    ConnectionOptions(const ConnectionOptions&) = delete;
    ConnectionOptions& operator=(const ConnectionOptions&) = delete;

    bool parsed() const { return given_ != nullptr; }
    // The URI's value of the option; none when it gives none.
    std::optional<std::string> given(std::string_view keyword) const { return value_in(given_, keyword); }
    // The value the connection would use: the URI's, else the default.
    std::optional<std::string> used(std::string_view keyword) const {
        if (std::optional<std::string> value = given(keyword)) return value;
        return value_in(defaults_, keyword);
    }

private:
    static std::optional<std::string> value_in(const PQconninfoOption* options, std::string_view keyword) {
        for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
            if (keyword == option->keyword && option->val != nullptr && *option->val != '\0') return option->val;
        }
        return std::nullopt;
    }

    PQconninfoOption* given_ = nullptr;
    PQconninfoOption* defaults_ = nullptr;
};

std::vector<std::string> comma_list(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// A host of this machine: a Unix socket (a directory, or "@" an abstract
// one), the default socket (no host), "localhost" or a loopback address.
bool is_local_host(const std::string& host) {
    if (host.empty() || host[0] == '/' || host[0] == '@') return true;
    std::string name;
    for (const char c : host) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "localhost" || name == "::1" || name == "0:0:0:0:0:0:0:1") return true;
    // 127.0.0.0/8, written as four decimal numbers.
    if (!name.starts_with("127.")) return false;
    int dots = 0;
    for (const char c : name) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

// Whether libpq would find a password of the environment's for the
// connection: PGPASSWORD, or a password file (~/.pgpass, PGPASSFILE or the
// URI's passfile) to look in.
bool has_environment_password(const ConnectionOptions& options) {
    if (options.used("password")) return true;
    std::optional<std::string> file = options.used("passfile");
    if (!file) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return false;
        file = std::string(home) + "/.pgpass";
    }
    std::error_code error;
    return std::filesystem::is_regular_file(*file, error);
}

// A password of the environment's goes only to a server of this machine or
// over TLS that verifies the server: libpq's sslmode=prefer (its default)
// and require would send it in clear text to a server that declines TLS or
// is not the one named. A URI that names another sslmode itself may, with
// --allow-cleartext-password.
void check_password_transport(const std::string& uri, const StoreAccess& access) {
    const ConnectionOptions options(uri);
    if (!options.parsed()) return;  // libpq says what is wrong with it
    if (!has_environment_password(options)) return;
    const std::optional<std::string> addresses = options.used("hostaddr");
    std::vector<std::string> hosts = comma_list(addresses ? *addresses : options.used("host").value_or(""));
    std::string remote;
    for (const std::string& host : hosts) {
        if (!is_local_host(host)) remote = host;
    }
    if (remote.empty()) return;
    const std::string mode = options.used("sslmode").value_or("prefer");
    if (mode == "verify-ca" || mode == "verify-full") return;
    if (access.cleartext_password && options.given("sslmode")) return;
    throw StoreError(StoreFault::usage,
                     "the PostgreSQL server " + remote +
                         " is not on this machine, and a password from PGPASSWORD or ~/.pgpass goes to it only over "
                         "TLS that verifies the server: put sslmode=verify-full (or verify-ca) in the URI, or another "
                         "sslmode there and give --allow-cleartext-password");
}

// Frees a result however its scope is left, also when check() throws.
struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

class PostgresDatabase final : public Database {
public:
    // The mode is not used: connecting makes no database, whichever mode is asked for.
    PostgresDatabase(const std::string& uri, OpenMode) : Database(DialectKind::postgresql, uri) {
        connection_ = PQconnectdb(uri.c_str());
        // libpq gives back a connection object even when connecting failed, so the status decides,
        // not the pointer alone.
        if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) {
            std::string reason = connection_ != nullptr ? PQerrorMessage(connection_) : "no memory";
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
            // Closed by hand, since the destructor does not run when the constructor throws. The
            // reason was copied before, because its text belongs to the connection.
            if (connection_ != nullptr) PQfinish(connection_);
            connection_ = nullptr;
            throw StoreError(StoreFault::not_found, uri + ": cannot connect to the store: " + reason);
        }
        // Without this, each CREATE ... IF NOT EXISTS that finds its table or index sends a
        // notice, which libpq prints on stderr.
        execute_script("SET client_min_messages = warning");
    }
    ~PostgresDatabase() override {
        if (connection_ != nullptr) PQfinish(connection_);
    }

    std::vector<Row> query(std::string_view sql, const std::vector<Value>& parameters) override {
        // The rows are copied out in full, so they outlive the result, which is freed on return.
        const Result result = run(sql, parameters);
        std::vector<Row> rows;
        const int count = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r) {
            Row row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) row.push_back(column(result.get(), r, c));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::int64_t execute(std::string_view sql, const std::vector<Value>& parameters) override {
        const Result result = run(sql, parameters);
        // libpq gives the count as text, such as "3" after an UPDATE of three rows, and an empty
        // text for statements that have none, such as CREATE TABLE; that counts as 0.
        const char* changed = PQcmdTuples(result.get());
        return changed != nullptr && *changed != '\0' ? std::stoll(changed) : 0;
    }

    void execute_script(std::string_view sql) override {
        // No transaction is open before one begins: a connection lost since
        // the last (the server restarted) is made again then, once.
        const bool beginning = sql.starts_with("BEGIN");
        if (beginning && lost()) reconnect();
        Result result(PQexec(connection_, std::string(sql).c_str()));
        if (beginning && lost() && reconnect()) result.reset(PQexec(connection_, std::string(sql).c_str()));
        check(result.get());
    }

    void set_query_timeout(unsigned milliseconds) override {
        query_timeout_ = milliseconds;
        execute_script("SET statement_timeout = " + std::to_string(milliseconds));
    }

    bool lost() const override { return connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK; }

    bool reconnect() override {
        if (connection_ == nullptr) return false;
        PQreset(connection_);
        if (PQstatus(connection_) != CONNECTION_OK) return false;
        const Result result(PQexec(connection_, "SET client_min_messages = warning"));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) return false;
        const std::string timeout = "SET statement_timeout = " + std::to_string(query_timeout_);
        const Result budget(PQexec(connection_, timeout.c_str()));
        return PQresultStatus(budget.get()) == PGRES_COMMAND_OK;
    }

private:
    Result run(std::string_view sql, const std::vector<Value>& parameters) {
        const std::string text = dialect().placeholders(sql);
        // Sized once and never grown: `values` points into these strings, and moving them would
        // leave the pointers dangling.
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size());
        std::vector<int> lengths(parameters.size());
        std::vector<int> formats(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Value& value = parameters[i];
            if (const auto* blob = std::get_if<Blob>(&value)) {
                // The bytes are not copied; `parameters` holds them until the call returns. Format
                // 1 sends them as binary, without escaping.
                values[i] = reinterpret_cast<const char*>(blob->bytes.data());
                lengths[i] = static_cast<int>(blob->bytes.size());
                formats[i] = 1;
                continue;
            }
            if (is_null(value)) {
                // A null pointer is how libpq is told of an SQL NULL; an empty text has a pointer
                // and stays an empty text.
                values[i] = nullptr;
                continue;
            }
            texts[i] = as_text(value);
            values[i] = texts[i].c_str();
            lengths[i] = static_cast<int>(texts[i].size());
        }
        // No parameter types are given, so the server infers them from the statement: a number
        // sent as text becomes a BIGINT where the column is one. The last 0 asks for results as
        // text, the form column() decodes.
        Result result(PQexecParams(connection_, text.c_str(), static_cast<int>(parameters.size()), nullptr,
                                   values.data(), lengths.data(), formats.data(), 0));
        check(result.get());
        return result;
    }

    static Value column(PGresult* result, int r, int c) {
        // Asked first, because PQgetvalue gives an empty text for NULL too.
        if (PQgetisnull(result, r, c)) return nullptr;
        const char* data = PQgetvalue(result, r, c);
        if (PQftype(result, c) == BYTEA_OID) {
            std::size_t size = 0;
            // Bytes arrive as text too: \x0aff becomes the two bytes 0a and ff. libpq allocates
            // them, hence PQfreemem once they are copied.
            unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(data), &size);
            if (bytes == nullptr) throw StoreError(StoreFault::write_failed, "no memory for a row of the store");
            Blob blob{std::vector<std::uint8_t>(bytes, bytes + size)};
            PQfreemem(bytes);
            return blob;
        }
        const int type = static_cast<int>(PQftype(result, c));
        const std::string text(data, static_cast<std::size_t>(PQgetlength(result, r, c)));
        // int8, int4, int2: as integers, like SQLite's.
        if (type == 20 || type == 23 || type == 21) return as_int(Value(text));
        return text;
    }

    void check(PGresult* result) {
        const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        std::string detail = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(connection_);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
        const char* code = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const std::string state = code != nullptr ? code : "";
        if (lost()) {
            throw StoreError(StoreFault::write_failed,
                             name() + ": the connection to the store was lost (" + detail + ")");
        }
        if (state == "53100")
            throw StoreError(StoreFault::write_failed, name() + ": the disk is full (" + detail + ")");
        if (state == "25006" || state == "42501") {
            throw StoreError(StoreFault::write_failed, name() + ": the store is read-only (" + detail + ")");
        }
        // A statement cancelled by the connection's statement_timeout (a
        // lock not had in time is 55P03, a deadlock 40P01).
        if (state == "57014" && query_timeout_ != 0) {
            throw QueryTooLong(name() + ": the query took too long (" + detail + ")");
        }
        if (state == "55P03" || state == "40P01" || state == "57014") {
            throw StoreError(StoreFault::write_failed,
                             name() + ": the store is locked beyond the timeout (" + detail + ")");
        }
        if (state == "42P01" || state == "42703") {
            throw StoreError(StoreFault::damaged, name() + ": not a store (" + detail + ")");
        }
        throw StoreError(StoreFault::write_failed, name() + ": the store failed (" + detail + ")");
    }

    PGconn* connection_ = nullptr;
    unsigned query_timeout_ = 0;  // statement_timeout, milliseconds
};

}  // namespace

std::unique_ptr<Database> open_postgresql(const std::string& uri, OpenMode mode, const StoreAccess& access) {
    if (holds_password(uri)) {
        throw StoreError(StoreFault::usage,
                         "the PostgreSQL URI holds a password, which is refused: give it through PGPASSWORD or "
                         "~/.pgpass (the URI is not shown)");
    }
    check_password_transport(uri, access);
    return std::make_unique<PostgresDatabase>(uri, mode);
}

}  // namespace qmx::store
