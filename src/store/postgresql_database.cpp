// The PostgreSQL form of the store's connection, through libpq. The URI is
// a libpq connection string; its password, if any, comes from libpq's
// environment (PGPASSWORD) or password file, never from the command line,
// where every process of the machine could read it.
#include <libpq-fe.h>

#include <cstring>
#include <memory>

#include "store/database.h"

namespace qmx::store {

namespace {

constexpr unsigned BYTEA_OID = 17;

// True when the URI carries a password: in its user part ("user:secret@")
// or as a "password" parameter.
bool holds_password(std::string_view uri) {
    std::string_view rest = uri.substr(uri.find("://") + 3);
    const std::size_t end_of_authority = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, end_of_authority);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (authority.substr(0, at).find(':') != std::string_view::npos) return true;
    }
    if (const std::size_t query = uri.find('?'); query != std::string_view::npos) {
        std::string_view parameters = uri.substr(query + 1);
        while (!parameters.empty()) {
            const std::size_t amp = parameters.find('&');
            const std::string_view parameter = parameters.substr(0, amp);
            if (parameter.starts_with("password=") || parameter == "password") return true;
            if (amp == std::string_view::npos) break;
            parameters.remove_prefix(amp + 1);
        }
    }
    return false;
}

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

class PostgresDatabase final : public Database {
public:
    PostgresDatabase(const std::string& uri, OpenMode) : Database(DialectKind::postgresql, uri) {
        connection_ = PQconnectdb(uri.c_str());
        if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) {
            std::string reason = connection_ != nullptr ? PQerrorMessage(connection_) : "no memory";
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
            if (connection_ != nullptr) PQfinish(connection_);
            connection_ = nullptr;
            throw StoreError(StoreFault::not_found, uri + ": cannot connect to the store: " + reason);
        }
        execute_script("SET client_min_messages = warning");
    }
    ~PostgresDatabase() override {
        if (connection_ != nullptr) PQfinish(connection_);
    }

    std::vector<Row> query(std::string_view sql, const std::vector<Value>& parameters) override {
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
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size());
        std::vector<int> lengths(parameters.size());
        std::vector<int> formats(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Value& value = parameters[i];
            if (const auto* blob = std::get_if<Blob>(&value)) {
                values[i] = reinterpret_cast<const char*>(blob->bytes.data());
                lengths[i] = static_cast<int>(blob->bytes.size());
                formats[i] = 1;
                continue;
            }
            if (is_null(value)) {
                values[i] = nullptr;
                continue;
            }
            texts[i] = as_text(value);
            values[i] = texts[i].c_str();
            lengths[i] = static_cast<int>(texts[i].size());
        }
        Result result(PQexecParams(connection_, text.c_str(), static_cast<int>(parameters.size()), nullptr,
                                   values.data(), lengths.data(), formats.data(), 0));
        check(result.get());
        return result;
    }

    static Value column(PGresult* result, int r, int c) {
        if (PQgetisnull(result, r, c)) return nullptr;
        const char* data = PQgetvalue(result, r, c);
        if (PQftype(result, c) == BYTEA_OID) {
            std::size_t size = 0;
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

std::unique_ptr<Database> open_postgresql(const std::string& uri, OpenMode mode) {
    if (holds_password(uri)) {
        throw StoreError(StoreFault::usage,
                         "the PostgreSQL URI holds a password, which is refused: give it through PGPASSWORD or "
                         "~/.pgpass (the URI is not shown)");
    }
    return std::make_unique<PostgresDatabase>(uri, mode);
}

}  // namespace qmx::store
