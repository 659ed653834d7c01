#include "store_cli/store_command.h"

#include <array>

#include "store_cli/command_support.h"

#include "driver/help_text.h"
#include "store/database.h"

namespace qmx {

using namespace store_cli;

namespace {

struct Command {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
    int (*run)(const Invocation&);
};

const std::array<Command, 14> COMMANDS{{
    {"add", "add [-j N] [--source LABEL] [--files-from LIST] [options] [--] FILES...",
     "analyse the trap files as --batch does and keep them, by SHA-256", run_add},
    {"top", "top [--release R] [--since T] [--until T] [--limit N] [--severity LEVEL] [--json]",
     "signatures by count, with first and last seen and the count per release", run_top},
    {"new", "new --release R [--json]", "signatures first seen in release R", run_new},
    {"regressed", "regressed [--json]", "signatures marked fixed and seen in that release or later", run_regressed},
    {"mark-fixed", "mark-fixed SIGNATURE_ID --release R [--undo]", "mark a signature fixed in R (--undo: take it back)",
     run_mark_fixed},
    {"signature", "signature SIGNATURE_ID [--json]", "one signature's history: per release, per day, its traps",
     run_signature},
    {"show", "show TRAP_ID [--brief | --json]", "the report of a stored trap, as a single run of its first name",
     run_show},
    {"search", "search SYMBOL [--limit N] [--json]", "the frames that name a symbol", run_search},
    {"resign", "resign [--sig-skip FILE] [--sig-prefix FILE]", "every signature again with these lists", run_resign},
    {"delete", "delete TRAP_ID... | --before T", "remove traps and what only they used", run_delete},
    {"export", "export FILE", "write the whole store to FILE (to move or back it up)", run_export},
    {"import", "import FILE", "add what an export holds", run_import},
    // Run by the server's library (src/server), where the build has it.
    {"serve", "serve [--listen ADDRESS:PORT] [options]",
     "pages and JSON API over HTTP, uploads with a token (docs/server.md)", nullptr},
    {"--help", "--help", "this help", nullptr},
}};

}  // namespace

std::string store_help_text() {
    std::string text = "qmxtrap --store STORE COMMAND [options]\n";
    text +=
        "Keeps every trap file added, by its SHA-256, with its analysis, grouped by\n"
        "crash signature and release. STORE is an SQLite file (made by the first add)\n"
        "or a postgresql:// URI (no password in it: PGPASSWORD or ~/.pgpass). T is a\n"
        "UTC date or time (2026-12-01, 2026-12-01T08:00Z); ids may be given by a\n"
        "unique prefix of at least 8 hex digits.\n"
        "\nCommands:\n";
    for (const Command& command : COMMANDS) {
        // A usage too long for a line of 79 goes on at a deeper indent.
        std::string usage(command.usage);
        constexpr std::size_t WIDTH = 79 - 2;
        while (usage.size() > WIDTH) {
            const std::size_t blank = usage.rfind(' ', WIDTH);
            if (blank == std::string::npos || blank == 0) break;
            text += "  " + usage.substr(0, blank) + "\n";
            usage = "  " + usage.substr(blank + 1);
        }
        add_help_line(text, usage, command.help);
    }
    text +=
        "\nExit status:\n"
        "  0   done\n"
        "  1   some trap added was damaged (cut short); show: the trap is damaged\n"
        "  2   a store, trap id or signature id that cannot be opened or found; add:\n"
        "      some file not stored\n"
        "  12  a write that failed (disk full, read-only, locked beyond the timeout)\n"
        "      or a thread that could not start\n"
        "  64  usage error\n";
    return text;
}

int run_store(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
              std::time_t now) {
    const Console console{standard_output, standard_error};
    std::size_t next = 1;
    std::string store;
    if (arguments[0].starts_with("--store=")) {
        store = arguments[0].substr(8);
    } else if (arguments.size() > 1) {
        store = arguments[1];
        next = 2;
    }
    if (store == "--help" || (next < arguments.size() && arguments[next] == "--help")) {
        standard_output.write(store_help_text());
        return standard_output.flush() ? STORE_DONE : STORE_WRITE_FAILED;
    }
    if (store.empty()) return usage_error(console, "--store needs the store: --store STORE COMMAND");
    if (next >= arguments.size())
        return usage_error(
            console, "no command given after --store " + (store::names_postgresql(store) ? std::string("URI") : store));
    Invocation call{store,
                    arguments[next],
                    {arguments.begin() + static_cast<std::ptrdiff_t>(next) + 1, arguments.end()},
                    console,
                    now};
    const Command* command = nullptr;
    for (const Command& known : COMMANDS) {
        if (known.name == call.command && known.run != nullptr) command = &known;
    }
    if (command == nullptr) return usage_error(console, "unknown store command " + call.command);
    try {
        return command->run(call);
    } catch (const StoreError& error) {
        console.say(error.what());
        return status_of(error.fault());
    } catch (const std::bad_alloc&) {
        console.say(call.store + ": no memory");
        return STORE_WRITE_FAILED;
    }
}

}  // namespace qmx