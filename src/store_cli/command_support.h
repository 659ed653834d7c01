// What the store's commands share: the invocation, the usage error, the
// scan of their options, and the answers' common pieces in text and JSON.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_writer.h"
#include "options/option_rows.h"
#include "platform/console_lines.h"
#include "platform/output_stream.h"
#include "store/crash_store.h"
#include "store_cli/store_command.h"

namespace qmx::store_cli {

using store::CrashStore;
using store::StoreError;
using store::StoreFault;

inline constexpr std::string_view STORE_USAGE_LINE =
    "qmxtrap --store STORE COMMAND [options] (qmxtrap --store STORE --help)\n";
inline constexpr int STORE_JSON_VERSION = 1;

// The status of a store's fault.
int status_of(StoreFault fault);

// The options of a query command: names with a value, and flags.
struct QueryOptions {
    std::optional<std::string> release, since, until, limit, before, severity;
    bool json = false, undo = false, brief = false, exact_symbols = false;
    std::optional<std::string> skip_list, prefix_list;
    std::vector<std::string> operands;
    std::optional<std::string> usage_problem;
};

// What the command line allows the store's connection, as the option rows
// take it.
struct AccessOptions {
    store::StoreAccess allowed;
    std::optional<std::string> usage_problem;
};

struct Invocation {
    std::string store;
    std::string command;
    std::vector<std::string> arguments;  // after the command
    const Console& console;
    std::time_t now = 0;
    // What the command's scan found in the arguments (the query commands').
    QueryOptions options = {};
    // What the scan allows the store's connection.
    AccessOptions access = {};
};

// The usage line on standard output, the problem on standard error: STORE_USAGE.
int usage_error(const Console& console, const std::string& problem);

// Text from the store as a text answer shows it: control bytes as \xNN,
// as the brief writes them, so that no stored name breaks a line or
// speaks to the terminal.
std::string shown(std::string_view text);
// A stored dump time as shown; "no date" for fields of no date.
std::string shown_dump_time(const std::string& dump);

// An instant as YYYY-MM-DDTHH:MM:SSZ.
std::string utc_text(std::time_t now);

// How every store command's arguments are scanned: options and operands in
// any order, an operand that begins with "-" only after "--".
const ScanRules& store_scan_rules();

// The rows of the query commands' options; each command takes those it names.
std::span<const OptionRow<QueryOptions>> query_options();

// The option of every command that connects to the store, one row:
// --allow-cleartext-password.
std::span<const OptionRow<AccessOptions>> store_access_options();

// Scans call.arguments with the options named into call.options, and the
// store's access option into call.access; with no names, no query option.
ScanResult scan_query(Invocation& call, std::span<const std::string_view> names);

// The options named and the store's access option, as a command's --help
// lists them.
std::vector<OptionSection> query_sections(std::span<const std::string_view> names);

// add's scan and the options its --help lists (add_command.cpp).
ScanResult scan_add_options(Invocation& call);
std::vector<OptionSection> add_sections();

// The store a command names, opened with what its options allow
// (call.access); `create` as CrashStore::open.
CrashStore open_store(const Invocation& call, bool create);

// A whole number from 1 to 999,999,999.
std::optional<std::int64_t> positive_count(const std::string& text);

// ---- Answers: text for people, JSON for tools -------------------------------

void begin_answer(JsonWriter& json, std::string_view command, const std::string& store);
void write_summary_json(JsonWriter& json, const store::SignatureSummary& summary);
void write_summary_text(OutputStream& out, const store::SignatureSummary& summary);
// The JSON answer of `command` whose "signatures" are the summaries, after
// the members `before` writes.
void write_summaries_answer(OutputStream& out, std::string_view command, const std::string& store,
                            const std::vector<store::SignatureSummary>& summaries,
                            const std::function<void(JsonWriter&)>& before = {});
void write_summaries(OutputStream& out, const std::vector<store::SignatureSummary>& summaries, const char* empty);

// Flushes standard output: `status`, or STORE_WRITE_FAILED when it was not written whole.
int finish_output(const Console& console, int status);

// The full id of a signature or trap given by a unique prefix; none (said on
// standard error) when there is none.
std::optional<std::string> find_signature(const Invocation& call, CrashStore& crash_store, const std::string& given);
std::optional<std::string> find_trap(const Invocation& call, CrashStore& crash_store, const std::string& given);

// The commands.
int run_add(const Invocation& call);
int run_top(const Invocation& call);
int run_new(const Invocation& call);
int run_regressed(const Invocation& call);
int run_mark_fixed(const Invocation& call);
int run_signature(const Invocation& call);
int run_show(const Invocation& call);
int run_search(const Invocation& call);
int run_delete(const Invocation& call);
int run_resign(const Invocation& call);
int run_export(const Invocation& call);
int run_import(const Invocation& call);
int run_rejected(const Invocation& call);

}  // namespace qmx::store_cli
