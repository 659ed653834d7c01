/*
 * Turns column values into plain integers and text, rewrites placeholders and picks the backend
 * from the store's name, so that callers work the same way over either database.
 */
#include "store/database.h"

#include <cctype>

namespace qmx::store {

// A blob gives 0, as does text that does not start with a number; reading stops at the first other
// character, so "-12.5" gives -12.
std::int64_t as_int(const Value& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    if (const auto* text = std::get_if<std::string>(&value)) {
        // PostgreSQL hands every column back as text.
        std::int64_t result = 0;
        bool negative = false;
        std::size_t i = 0;
        if (!text->empty() && (*text)[0] == '-') {
            negative = true;
            i = 1;
        }
        // The cast is needed because isdigit is undefined for a negative char.
        for (; i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i) {
            result = result * 10 + ((*text)[i] - '0');
        }
        return negative ? -result : result;
    }
    return 0;
}

std::string as_text(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    if (const auto* blob = std::get_if<Blob>(&value)) return std::string(blob->bytes.begin(), blob->bytes.end());
    return {};
}

bool is_null(const Value& value) { return std::holds_alternative<std::nullptr_t>(value); }

std::string Dialect::placeholders(std::string_view sql) const {
    if (kind == DialectKind::sqlite) return std::string(sql);
    std::string result;
    result.reserve(sql.size() + 16);
    int number = 0;
    bool quoted = false;
    for (const char c : sql) {
        // A doubled quote inside a literal flips this twice, so the literal goes on: in "a = ? AND
        // b = 'it''s ?'" only the first "?" becomes $1.
        if (c == '\'') quoted = !quoted;
        if (c == '?' && !quoted) {
            result += "$" + std::to_string(++number);
        } else {
            result += c;
        }
    }
    return result;
}

// Swallowing the failure lets a catch block roll back and then rethrow its own error, as
// export_store does.
void Database::rollback() noexcept {
    try {
        execute_script("ROLLBACK");
    } catch (const std::exception&) {
        // A transaction the database has ended itself (a failed commit) has
        // nothing left to roll back.
    }
}

bool names_postgresql(std::string_view store) {
    return store.starts_with("postgresql://") || store.starts_with("postgres://");
}

std::unique_ptr<Database> open_database(const std::string& store, OpenMode mode, const StoreAccess& access) {
    if (names_postgresql(store)) return open_postgresql(store, mode, access);
    // Any other name is taken as an SQLite path, where `access` plays no part.
    return open_sqlite(store, mode);
}

}  // namespace qmx::store
