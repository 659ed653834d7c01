/*
 * Turns the arguments of --store into one command run on a crash store, and writes the help for
 * that mode. A table of rows holds, per command, its help text, the function that scans its
 * arguments and the function that runs it, so help and dispatch read the same source. run_store
 * first settles the store and the command word, answers help and version, then finds the row,
 * scans and runs, in that order, since run gets only the Invocation that scan has been through.
 * Errors thrown by a command become a message and an exit status here.
 */
#include "store_cli/store_command.h"

#include <vector>

#include "driver/help_text.h"
#include "store/crash_store.h"
#include "store/database.h"
#include "store_cli/command_support.h"

namespace qmx {

using namespace store_cli;

namespace {

// Each usage in the table has to begin with exactly these 22 characters: store_help_text cuts that
// many off without comparing them, so "qmxtrap --store STORE new [--release R] [--json]" is listed
// as "new [--release R] [--json]". A usage shorter than the prefix would make substr throw
// std::out_of_range, and a differently worded one would lose the wrong text.
constexpr std::string_view COMMAND_PREFIX = "qmxtrap --store STORE ";

// One table serves all commands and the general help, which is why a row's text names the command
// it applies to where the meaning differs, as for add, show and search.
constexpr StatusRow STORE_STATUSES[] = {
    {STORE_DONE, "done"},
    {STORE_DAMAGED_ADDED,
     "some trap added was damaged (cut short); show: the trap is damaged; search: no frame matched"},
    {STORE_NOT_FOUND, "a store, trap id or signature id that cannot be opened or found; add: some file not stored"},
    {STORE_WRITE_FAILED,
     "a write that failed (disk full, read-only, locked beyond the timeout) or a thread that could not start"},
    {STORE_USAGE, "usage error"},
};

// The options each query command takes, besides the store's access option
// that every command takes.
constexpr std::string_view TOP_OPTIONS[] = {"--release",  "--since",         "--until", "--limit",
                                            "--severity", "--exact-symbols", "--json"};
constexpr std::string_view NEW_OPTIONS[] = {"--release", "--json"};
// Shared by regressed, signature and rejected: an option added here is added to all three, in
// their scanning and in their help.
constexpr std::string_view JSON_OPTION[] = {"--json"};
constexpr std::string_view MARK_OPTIONS[] = {"--release", "--undo"};
constexpr std::string_view SHOW_OPTIONS[] = {"--brief", "--json"};
constexpr std::string_view SEARCH_OPTIONS[] = {"--limit", "--json"};
constexpr std::string_view RESIGN_OPTIONS[] = {"--sig-skip", "--sig-prefix"};
constexpr std::string_view DELETE_OPTIONS[] = {"--before"};

// The list is a template argument, not a parameter, so each instantiation is a plain function of
// the one signature the command table holds. That works because the arrays above have static
// storage and can be bound by reference at compile time.
template <const auto& NAMES>
ScanResult scan_named(Invocation& call) {
    return scan_query(call, NAMES);
}

// Give a row the same list here as in scan_named, as top does with TOP_OPTIONS in both places;
// with two different lists the help would no longer match what the command is scanned for.
template <const auto& NAMES>
std::vector<OptionSection> sections_named() {
    return query_sections(NAMES);
}

// A command of operands alone (export, import), and the store's access option.
ScanResult scan_operands(Invocation& call) { return scan_query(call, {}); }

// The help side of scan_operands: both pass an empty list, so they have to change together if
// export or import gains an option.
std::vector<OptionSection> operand_sections() { return query_sections({}); }

std::span<const StatusRow> statuses() { return STORE_STATUSES; }

// The vector is built on the first call and lives until the program ends, so the span that
// store_commands returns over it, and pointers to its rows, stay valid. Building a function's
// static is safe when several threads call it at once.
const std::vector<StoreCommand>& commands_of_this_library() {
    // A row is the help (name, usage, summary, description, option sections, statuses and, where
    // operands may follow "--", a text for that), then scan, then run. The order of the rows is
    // their order in the general help, and the name is what run_store compares with the command
    // word.
    static const std::vector<StoreCommand> commands{
        {{"add", "qmxtrap --store STORE add [-j N] [--source LABEL] [--files-from LIST] [options] [--] FILES...",
          "analyse the trap files as --batch does and keep them, by SHA-256",
          "Analyses each trap file as --batch does, with the options of a single run, and keeps it by the SHA-256 "
          "of its bytes with its analysis and the symbol files it used; the same bytes again add nothing "
          "(\"already stored\"). Every trap is signed with the store's lists: --sig-skip and --sig-prefix, when "
          "given, must be those (resign sets others).",
          add_sections, statuses, "end of the options: every argument after it is a trap file"},
         scan_add_options,
         run_add},
        {{"top",
          "qmxtrap --store STORE top [--release R] [--since T] [--until T] [--limit N] [--severity LEVEL] "
          "[--exact-symbols] [--json]",
          "signatures by count, with first and last seen and the count per release",
          "Signatures by number of traps, each with its first and last dump time and release and its count per "
          "release; --release counts only that release, --since and --until only the dump times in "
          "[since, until); --exact-symbols leaves out the traps read with a symbol file of another time stamp.",
          sections_named<TOP_OPTIONS>, statuses},
         scan_named<TOP_OPTIONS>,
         run_top},
        {{"new", "qmxtrap --store STORE new [--release R] [--json]", "signatures first seen in release R",
          "The signatures seen in release R and in no release with a lower number. Without --release, R is the "
          "release the server's home page shows by default: of the releases with at least 5 traps (all when none "
          "has 5), the one whose newest trap was received last.",
          sections_named<NEW_OPTIONS>, statuses},
         scan_named<NEW_OPTIONS>,
         run_new},
        {{"regressed", "qmxtrap --store STORE regressed [--json]",
          "signatures marked fixed and seen in that release or later",
          "The signatures marked fixed and seen in that release or a later one, with the traps since, and the "
          "marks whose signature no trap has any more.",
          sections_named<JSON_OPTION>, statuses},
         scan_named<JSON_OPTION>,
         run_regressed},
        {{"mark-fixed", "qmxtrap --store STORE mark-fixed SIGNATURE_ID --release R [--undo]",
          "mark a signature fixed in R (--undo: take it back)",
          "Marks a signature fixed in release R, or takes the mark back.", sections_named<MARK_OPTIONS>, statuses},
         scan_named<MARK_OPTIONS>,
         run_mark_fixed},
        {{"signature", "qmxtrap --store STORE signature SIGNATURE_ID [--json]",
          "one signature's history: per release, per day, its traps",
          "One signature's history: per release, per day and its traps.", sections_named<JSON_OPTION>, statuses},
         scan_named<JSON_OPTION>,
         run_signature},
        {{"show", "qmxtrap --store STORE show TRAP_ID [--brief | --json]",
          "the report of a stored trap, as a single run of its first name",
          "The stored trap analysed again with its stored symbol files under its first name: byte for byte a "
          "single run's output.",
          sections_named<SHOW_OPTIONS>, statuses},
         scan_named<SHOW_OPTIONS>,
         run_show},
        {{"search", "qmxtrap --store STORE search SYMBOL [--limit N] [--json]", "the frames that name a symbol",
          "The frames (trap, record, frame) whose symbol name holds SYMBOL, in any letter case, as the server's "
          "search page finds them (the first 64 names that match).",
          sections_named<SEARCH_OPTIONS>, statuses},
         scan_named<SEARCH_OPTIONS>,
         run_search},
        {{"resign", "qmxtrap --store STORE resign [--sig-skip FILE] [--sig-prefix FILE]",
          "every signature again with these lists",
          "These lists made the store's, then every signature made again from the stored bytes with them, 256 "
          "traps a transaction while adds go on; the counts move with them, and marks are kept by signature text.",
          sections_named<RESIGN_OPTIONS>, statuses},
         scan_named<RESIGN_OPTIONS>,
         run_resign},
        {{"delete", "qmxtrap --store STORE delete TRAP_ID... | --before T", "remove traps and what only they used",
          "Removes the traps and the symbol files that only they used; --before T those dumped before T.",
          sections_named<DELETE_OPTIONS>, statuses},
         scan_named<DELETE_OPTIONS>,
         run_delete},
        {{"export", "qmxtrap --store STORE export FILE", "write the whole store to FILE (to move or back it up)",
          "Writes the whole store to FILE as lines of text, to move it or back it up; - is standard output.",
          operand_sections, statuses, "end of the options: the argument after it is the file"},
         scan_operands,
         run_export},
        {{"import", "qmxtrap --store STORE import FILE", "add what an export holds",
          "Adds what an export file (-: standard input) holds, once the whole file is found whole and every blob "
          "the bytes its id names; rows already there are kept, so an import may be run again.",
          operand_sections, statuses, "end of the options: the argument after it is the file"},
         scan_operands,
         run_import},
        {{"rejected", "qmxtrap --store STORE rejected [ID] [--json]",
          "the files refused as no trap files, kept apart (ID: the bytes kept of one)",
          "The files add and uploads refused as no trap files (their first record header is not plausible), "
          "newest first, each with its id (the SHA-256 of its bytes), size, when and from where it came last and "
          "why it was refused; they are never counted as traps and are kept for --rejected-days (30) from their "
          "last arrival. With an ID (a unique prefix of at least 8 hex digits), the first bytes kept of that file "
          "(up to 1 MiB) on standard output.",
          sections_named<JSON_OPTION>, statuses},
         scan_named<JSON_OPTION>,
         run_rejected},
    };
    return commands;
}

// Sets the status in both cases, so callers can return it straight away.
void answer_help_or_version(OutputStream& standard_output, const std::string& text, int& status) {
    standard_output.write(text);
    // The status is decided by the flush, not by the write before it: text that could not be
    // delivered, say to a full disk, must not end as STORE_DONE.
    status = standard_output.flush() ? STORE_DONE : STORE_WRITE_FAILED;
}

// What `--store STORE --help` says of that store's settings, when it is
// one: the lists its signatures are made with.
std::string settings_line(const std::string& store) {
    // Both texts begin and end with a line break because the result is appended as it is to the
    // finished help. Everything that opening or reading throws ends in an empty string, so asking
    // for help still succeeds when the store cannot be opened.
    try {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        const std::optional<store::StoreRules> rules = crash_store.rules();
        // A store that opens but has no lists yet is a normal state with a text of its own, unlike
        // a store that fails to open, which adds nothing.
        if (!rules) {
            return "\nSettings of this store: no signature lists kept yet (the next add or resign keeps its "
                   "own).\n";
        }
        return "\nSettings of this store: signatures made with the lists of rules id " + rules->rules_id + ", set " +
               rules->set_at + " (add uses them; resign sets others).\n";
    } catch (...) {
        // No store, or none that can be read: the help alone.
        return "";
    }
}

}  // namespace

// The table is also a parameter of run_store and store_help_text, so a caller may pass another
// one; its rows must keep the same rules, above all the usage prefix.
std::span<const StoreCommand> store_commands() { return commands_of_this_library(); }

std::span<const StatusRow> store_statuses() { return STORE_STATUSES; }

// The option sections are null here: store_help_text takes the usage and description from this
// entry and lists the commands itself.
const CommandInfo& store_mode() {
    static const CommandInfo mode{
        "--store",
        "qmxtrap --store STORE COMMAND [options]",
        "the crash store",
        "Keeps every trap file added, by its SHA-256, with its analysis, grouped by crash signature and release. "
        "STORE is an SQLite file's path (made by the first add) or a postgresql:// URI (no password in it: "
        "PGPASSWORD or ~/.pgpass, which goes to a server off this machine only with sslmode=verify-full or "
        "verify-ca). T is a UTC date or time (2026-12-01, 2026-12-01T08:00Z); ids may be given by a unique prefix "
        "of at least 8 hex digits.",
        nullptr,
        statuses};
    return mode;
}

std::string store_help_text(std::span<const StoreCommand> commands) {
    const CommandInfo& mode = store_mode();
    std::string text;
    add_usage(text, mode.usage);
    add_wrapped(text, "", mode.description, 0);
    text += "\nCommands (qmxtrap --store STORE COMMAND --help tells more of each):\n";
    for (const StoreCommand& command : commands) {
        // A usage too long for a line goes on at a deeper indent.
        const std::vector<std::string> lines =
            usage_lines(command.info.usage.substr(COMMAND_PREFIX.size()), HELP_WIDTH - 2, 2);
        // Writes all lines but the last, which goes with the summary below: of three lines, 0 and
        // 1 are written here and 2 there. The two spaces put in front are the two columns taken
        // off HELP_WIDTH when the usage was split.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) text += "  " + lines[i] + "\n";
        // Needs at least one line from usage_lines, since back() on an empty vector is undefined.
        add_help_line(text, lines.back(), command.info.summary);
    }
    add_help_line(text, std::string(HELP_OPTION.name), "this help");
    add_help_line(text, std::string(VERSION_OPTION.name), VERSION_OPTION.help);
    text += "\nExit status:\n";
    add_status_lines(text, STORE_STATUSES);
    return text;
}

// Expects arguments[0] to exist and to be the --store option itself, as it is read without a
// check. For {"--store", "crash.db", "top", "--json"} the store is crash.db, next is 2, the
// command is top and {"--json"} is left for its scan.
int run_store(std::span<const std::string> arguments, std::span<const StoreCommand> commands,
              OutputStream& standard_output, OutputStream& standard_error, std::time_t now) {
    const Console console{standard_output, standard_error};
    // Index of the command word: 1 after "--store=crash.db", 2 when the store is an argument of
    // its own. With "--store" alone it stays 1, which is past the end, and the store stays empty.
    std::size_t next = 1;
    std::string store;
    if (arguments[0].starts_with("--store=")) {
        // Skips the 8 characters of "--store="; with nothing after them the store is empty and is
        // refused further down, unless help or version is asked for.
        store = arguments[0].substr(8);
    } else if (arguments.size() > 1) {
        store = arguments[1];
        next = 2;
    }
    // "--store --help", "--store STORE --help" and the same with --version.
    const std::string& first =
        next < arguments.size() && store != HELP_OPTION.name && store != VERSION_OPTION.name ? arguments[next] : store;
    int status = STORE_DONE;
    // When the store's own place holds --help or --version, `first` is that word; otherwise it is
    // the argument after the store, or the store again when nothing follows. Help and version come
    // before the checks below so that they work without a store or a command.
    if (first == HELP_OPTION.name) {
        // In "--store --help" the store variable holds "--help", which must not be opened as a
        // store; only a real name gets the settings line.
        const bool named = !store.empty() && store != HELP_OPTION.name && store != VERSION_OPTION.name;
        answer_help_or_version(standard_output, store_help_text(commands) + (named ? settings_line(store) : ""),
                               status);
        return status;
    }
    if (first == VERSION_OPTION.name) {
        answer_help_or_version(standard_output, version_text(), status);
        return status;
    }
    if (store.empty()) return usage_error(console, "--store needs the store: --store STORE COMMAND");
    // A PostgreSQL store appears in this message only as "URI", because such a URI can carry a
    // password.
    if (next >= arguments.size())
        return usage_error(
            console, "no command given after --store " + (store::names_postgresql(store) ? std::string("URI") : store));
    // The check above guarantees that next is inside the arguments, so the range after the command
    // word is at worst empty. Scan and run both get this one object, and the ScanResult is not
    // passed on: what run needs it has to find here.
    Invocation call{store,
                    arguments[next],
                    {arguments.begin() + static_cast<std::ptrdiff_t>(next) + 1, arguments.end()},
                    console,
                    now};
    const StoreCommand* command = nullptr;
    // Names are compared whole, so no abbreviation matches. The loop does not stop at a match: if
    // two rows had the same name, the later one would be used.
    for (const StoreCommand& known : commands) {
        if (known.info.name == call.command) command = &known;
    }
    if (command == nullptr) return usage_error(console, "unknown store command " + call.command);
    const ScanResult scanned = command->scan(call);
    // Help and version are looked at before the problem, so if a scan reports both, the user gets
    // the help and not the usage error.
    if (scanned.help || scanned.version) {
        answer_help_or_version(standard_output, scanned.help ? command_help_text(command->info) : version_text(),
                               status);
        return status;
    }
    if (scanned.problem) return usage_error(console, *scanned.problem);
    // Only the command's run is covered, which lets commands throw StoreError from any depth and
    // leave the message and the exit status to this place. Exceptions other than the two kinds
    // caught go on to the caller.
    try {
        return command->run(call);
    } catch (const StoreError& error) {
        console.say(error.what());
        return status_of(error.fault());
    } catch (const std::bad_alloc&) {
        console.say(call.store + ": no memory");
        // Running out of memory shares the exit status of a failed write.
        return STORE_WRITE_FAILED;
    }
}

// The same run with the table defined above, for callers that have no commands of their own to
// pass.
int run_store(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
              std::time_t now) {
    return run_store(arguments, store_commands(), standard_output, standard_error, now);
}

}  // namespace qmx
