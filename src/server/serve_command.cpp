/*
 * Turns the command line of serve into server settings, starts the server, then waits for signals
 * until one ends it. Scanning keeps each value of serve's own options as text; numbers, addresses
 * and token files are checked afterwards, and a problem there ends the run with the usage status
 * before the server is made. The signals are blocked before that too, so that the server's threads
 * inherit the mask and the waiting loop alone takes them. One option table feeds both the scan and
 * the help, which keeps the two in step.
 */
#include "server/serve_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "batch/batch_command_line.h"
#include "jobs/job_runner.h"
#include "server/http_server.h"
#include "store_cli/rules_in_force.h"
#include "store/database.h"
#include "store_cli/command_support.h"
#include "store_cli/store_command.h"

namespace qmx {

namespace {

// The command line as scanned, before its values are checked. An option that was not given stays
// empty, so that run_serve leaves the setting's own default in place; one that was given keeps its
// text, so that a message can quote it.
struct ServeLine {
    std::optional<std::string> listen, upload_token_file, read_token_file, max_upload, query_timeout,
        max_connections_per_address, max_response_bytes, rejected_days;
    CommandLine per_file;  // the options of a single run, for the uploads
    store_cli::AccessOptions access;
    std::optional<std::string> usage_problem;
};

// One taker for each text option: the field is a template argument, so each row of the table gets
// a plain function. It accepts any value, since run_serve does the checking, and a later call for
// the same field replaces the earlier value.
template <std::optional<std::string> ServeLine::*FIELD>
bool take_value(ServeLine& line, std::string_view value) {
    line.*FIELD = std::string(value);
    return true;
}

// The defaults named in these texts are only words for the help. The values in force are the ones
// ServerSettings starts with, so a change of a default must be made in both places.
const OptionRow<ServeLine> SERVE_OPTIONS[] = {
    {{"--listen", "", OptionValue::required, "ADDRESS:PORT",
      "where to listen (127.0.0.1:8080; [::1]:PORT; :PORT on the loopback)", OPTION_SPACED},
     take_value<&ServeLine::listen>},
    {{"--upload-token-file", "", OptionValue::required, "FILE",
      "take uploads (POST /api/traps) with the token of FILE's first line", OPTION_SPACED},
     take_value<&ServeLine::upload_token_file>},
    {{"--read-token-file", "", OptionValue::required, "FILE",
      "every read needs the token of FILE's first line; needed beyond this machine", OPTION_SPACED},
     take_value<&ServeLine::read_token_file>},
    {{"--max-upload", "", OptionValue::required, "BYTES", "the largest upload (64 MiB)", OPTION_SPACED},
     take_value<&ServeLine::max_upload>},
    {{"--query-timeout", "", OptionValue::required, "MS",
      "the time each query of a read may take, in milliseconds (2000); beyond it: 503", OPTION_SPACED},
     take_value<&ServeLine::query_timeout>},
    {{"--max-connections-per-address", "", OptionValue::required, "N",
      "the connections one client address may hold at once (64); 0 for any number, behind a proxy", OPTION_SPACED},
     take_value<&ServeLine::max_connections_per_address>},
    {{"--max-response-bytes", "", OptionValue::required, "BYTES",
      "the bytes of answers to reads held at once, for every connection together (256 MiB); beyond it: 503",
      OPTION_SPACED},
     take_value<&ServeLine::max_response_bytes>},
    {{"--rejected-days", "", OptionValue::required, "N",
      "how many days uploads refused as no trap files are kept for inspection (30)", OPTION_SPACED},
     take_value<&ServeLine::rejected_days>},
};

// Tells the scan which arguments serve turns down, with the reason. The options named here are
// refused with serve's own words, in the attached forms too (-j8, --json=FILE); what is left goes
// to the check that batches use.
std::optional<std::string> serve_refusal(std::string_view argument) {
    if (argument == "-j" || argument.starts_with("-j") || argument == "--files-from" ||
        argument.starts_with("--files-from=") || argument == "--force" || argument == "--json" ||
        argument.starts_with("--json=")) {
        return "serve takes only the options of a single run besides its own";
    }
    return batch_refusal(argument);
}

// Scans all arguments in one pass against three tables: serve's own options, those of a single run
// and those of store access. Each table fills its own part of the line.
ScanResult scan_serve(std::span<const std::string> arguments, ServeLine& line) {
    ScanRules rules = store_cli::store_scan_rules();
    rules.refused = serve_refusal;
    rules.empty_value_invalid = true;
    ScanResult scanned =
        scan_options(arguments, 0, rules, OptionGroup<ServeLine>{SERVE_OPTIONS, line},
                     OptionGroup<CommandLine>{single_run_options(), line.per_file},
                     OptionGroup<store_cli::AccessOptions>{store_cli::store_access_options(), line.access});
    // An operand is reported only when nothing else settles the outcome: an earlier problem keeps
    // its message, and a request for help or the version is answered even with a stray file name
    // beside it.
    if (!scanned.problem && !scanned.help && !scanned.version && !scanned.operands.empty())
        scanned.problem = "serve takes no file " + scanned.operands[0];
    return scanned;
}

// Builds the help from the tables that the scan reads. Store access options join serve's own
// section; an option of a single run is listed in the form batch_form_of gives it, and left out
// when it gives none.
std::vector<OptionSection> serve_sections() {
    std::vector<OptionSection> sections{{"Options of serve:", {}},
                                        {"Options of a single run, for the uploads (see qmxtrap --help):", {}, true}};
    for (const OptionRow<ServeLine>& row : SERVE_OPTIONS) sections[0].options.push_back(row.option);
    for (const OptionRow<store_cli::AccessOptions>& row : store_cli::store_access_options())
        sections[0].options.push_back(row.option);
    for (const OptionRow<CommandLine>& row : single_run_options()) {
        if (const std::optional<OptionInfo> option = batch_form_of(row.option)) sections[1].options.push_back(*option);
    }
    return sections;
}

// The usage goes to standard output and the problem to standard error. The first is flushed before
// the second is written, so that they keep this order on a terminal. Callers return the status as
// it is.
int usage(OutputStream& out, OutputStream& err, const std::string& problem) {
    std::string text;
    add_usage(text, serve_command().info.usage);
    out.write(text);
    out.flush();
    err.write("qmxtrap: " + problem + "\n");
    err.flush();
    return STORE_USAGE;
}

// The token a file holds: its first line, without the line end and without
// spaces or tabs before or after it (a token has none: one presented is
// taken without them too).
std::optional<std::string> read_token(const std::string& path, OutputStream& err, std::string& problem) {
    struct stat status {};
    // Only a regular file is taken: opening a FIFO, for example, could block the start until
    // something writes to it.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "cannot read the token file " + path;
        return std::nullopt;
    }
    // Any permission bit of the group or of others counts: mode 0640 leaves 0040 and brings the
    // warning, 0600 leaves nothing. It is a warning only, and the token is used all the same.
    if ((status.st_mode & 0077) != 0) {
        err.write("qmxtrap: warning: the token file " + path + " can be read by others (chmod 600 " + path + ")\n");
        err.flush();
    }
    std::ifstream in(path, std::ios::binary);
    std::string token;
    // An empty file opens well but has no line to give, so it ends here and not at the check for
    // an empty token.
    if (!in || !std::getline(in, token)) {
        problem = "cannot read the token file " + path;
        return std::nullopt;
    }
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) token.pop_back();
    // The end was trimmed first, so a line of spaces alone is empty by now; the search then finds
    // nothing and the erase removes nothing.
    const std::size_t start = token.find_first_not_of(" \t");
    token.erase(0, start == std::string::npos ? token.size() : start);
    if (token.empty() || token.size() > 4096) {
        problem = "the token file " + path + " holds no token on its first line";
        return std::nullopt;
    }
    return token;
}

// "127.0.0.1:8080", "[::1]:8080", ":8080" and "localhost:8080" (loopback):
// an IPv4 or IPv6 address (localhost standing for 127.0.0.1) and a port.
bool parse_listen(const std::string& text, std::string& address, std::uint16_t& port) {
    // The outputs are written as the parts are found, so after a false return they may hold half
    // of a refused text. The caller uses them only after true.
    std::string port_text;
    if (text.starts_with("[")) {
        // In "[::1]:8080" the pair "]:" is found at 4, so the address is the 3 characters from 1,
        // "::1", and the port starts at 6. An opening bracket without the pair is refused.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) return false;
        address = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        address = text.substr(0, colon);
        // An IPv6 address needs its brackets: in "::1:8080" nothing says where the address ends
        // and the port begins.
        if (address.find(':') != std::string::npos) return false;
        if (address.empty() || address == "localhost") address = "127.0.0.1";
        port_text = text.substr(colon + 1);
    }
    // The 16 bytes of an IPv6 address have room for an IPv4 one as well. Only the success of the
    // parse matters here; the bytes are dropped and the text is kept. Host names other than
    // localhost fail, as nothing is looked up.
    in6_addr parsed{};
    if (inet_pton(address.find(':') != std::string::npos ? AF_INET6 : AF_INET, address.c_str(), &parsed) != 1) {
        return false;
    }
    // Five digits at most keep the sum below 100000, far from an overflow, and the check against
    // 65535 does the rest. Leading zeros pass (00080 is 80), and so does port 0.
    if (port_text.empty() || port_text.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port_text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Compares text, which is enough after parse_listen has established that it is a numeric address.
// Another spelling of the IPv6 loopback, such as 0:0:0:0:0:0:0:1, counts as beyond this machine
// and so needs a read token.
bool is_loopback(const std::string& address) { return address == "::1" || address.starts_with("127."); }

}  // namespace

// Goes from the cheapest checks to the costly ones: the values of the line, the signature lists,
// the token files, then the process limits and the server itself. It returns only on a usage
// problem, on a failed start, or after a signal has stopped the server.
int run_serve(const std::string& store, std::span<const std::string> arguments, OutputStream& standard_output,
              OutputStream& standard_error) {
    ServeLine line;
    const ScanResult scanned = scan_serve(arguments, line);
    if (scanned.problem) return usage(standard_output, standard_error, *scanned.problem);
    server::ServerSettings settings;
    settings.store = store;
    settings.access = line.access.allowed;
    if (line.listen && !parse_listen(*line.listen, settings.address, settings.port)) {
        return usage(standard_output, standard_error,
                     "invalid --listen \"" + *line.listen +
                         "\" (an IPv4 address or localhost and a port, 127.0.0.1:8080; [::1]:PORT for IPv6)");
    }
    if (line.max_upload) {
        const std::string& text = *line.max_upload;
        // The length is checked before the conversion, so stoull cannot throw: 15 digits fit
        // easily in 64 bits. The test for digits also keeps out the sign and the spaces that
        // stoull itself would accept. Zero is refused, also when written 000.
        if (text.empty() || text.size() > 15 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoull(text) == 0) {
            return usage(standard_output, standard_error, "invalid --max-upload \"" + text + "\" (bytes)");
        }
        settings.max_upload = std::stoull(text);
    }
    if (line.max_response_bytes) {
        const std::string& text = *line.max_response_bytes;
        if (text.empty() || text.size() > 15 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoull(text) == 0) {
            return usage(standard_output, standard_error, "invalid --max-response-bytes \"" + text + "\" (bytes)");
        }
        settings.max_response_bytes = std::stoull(text);
    }
    if (line.query_timeout) {
        const std::string& text = *line.query_timeout;
        // Seven digits give at most 9999999, which fits an unsigned int, so the cast below loses
        // nothing.
        if (text.empty() || text.size() > 7 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(text) == 0) {
            return usage(standard_output, standard_error,
                         "invalid --query-timeout \"" + text + "\" (milliseconds, 1 to 9999999)");
        }
        settings.query_timeout = static_cast<unsigned>(std::stoul(text));
    }
    if (line.max_connections_per_address) {
        const std::string& text = *line.max_connections_per_address;
        // Zero is a valid value here, unlike in the checks above: it lifts the limit. Five digits
        // can still reach 99999, so the upper bound needs its own test.
        if (text.empty() || text.size() > 5 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(text) > 65535) {
            return usage(standard_output, standard_error,
                         "invalid --max-connections-per-address \"" + text + "\" (0 to 65535; 0 for any number)");
        }
        settings.per_address_limit = static_cast<unsigned>(std::stoul(text));
    }
    if (line.rejected_days) {
        const std::optional<std::int64_t> days = store_cli::positive_count(*line.rejected_days);
        if (!days) {
            return usage(standard_output, standard_error,
                         "invalid --rejected-days \"" + *line.rejected_days + "\" (1 to 999999999)");
        }
        settings.rejected_days = *days;
    }
    settings.per_file = line.per_file;
    std::string error;
    const CommandLine& per_file = settings.per_file;
    // The lists named, if any: uploads are signed with the store's, as
    // add's traps are (store_cli/rules_in_force.h).
    std::optional<SignatureRules> given;
    if (per_file.triage.skip_list || per_file.triage.prefix_list) {
        // One list may be named without the other; the one not named goes in as an empty path.
        given = load_signature_rules(per_file.triage.skip_list.value_or(""), per_file.triage.prefix_list.value_or(""),
                                     error);
        if (!given) return usage(standard_output, standard_error, error);
    }
    // `given` stays empty when no list was named, and is passed on beside the rules, so that
    // rules_for_add can tell lists asked for from the default ones.
    settings.rules = given ? *given : default_signature_rules();
    // Only a server that takes uploads signs traps: one that reads serves
    // any store, whatever lists its traps were signed with.
    if (line.upload_token_file) {
        try {
            // This store is open only for the check: it is closed at the end of the try block,
            // before the server is made below.
            store::CrashStore crash_store = store::CrashStore::open(store, false);
            if (const std::optional<std::string> problem = store_cli::rules_for_add(crash_store, given, settings.rules))
                return usage(standard_output, standard_error, *problem);
        } catch (const store::StoreError&) {
            // A store the server makes, or cannot open: it says so itself.
        }
    }
    // Both tokens are read before the server is made, so an unusable file ends the start. A path
    // that was not given leaves its setting empty, which the check on the address below relies on
    // for reads.
    for (auto [path, target] : {std::pair{&line.upload_token_file, &settings.upload_token},
                                std::pair{&line.read_token_file, &settings.read_token}}) {
        if (!*path) continue;
        std::string problem;
        *target = read_token(**path, standard_error, problem);
        if (!*target) return usage(standard_output, standard_error, problem);
    }
    // An upload token does not satisfy this: it is the reads that would be open to the network.
    if (!is_loopback(settings.address) && !settings.read_token) {
        return usage(standard_output, standard_error,
                     "refusing to listen on " + settings.address +
                         " beyond this machine without --read-token-file (and TLS in front: see docs/server.md)");
    }

    // Every connection is a descriptor: as many as the hard limit allows.
    rlimit files{};
    // A process may raise its soft limit up to the hard one without privileges. The limit is read
    // again afterwards, because the call may fail and the sums below need the value in force.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    // 64 descriptors are set aside for everything that is not a connection. With 256 descriptors
    // and a higher setting, 192 connections remain; at 128 or fewer the count is held at 64. If
    // the limit could not be read it is still zero, which also gives 64.
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < settings.connection_limit + 64) {
        settings.connection_limit = files.rlim_cur > 128 ? static_cast<unsigned>(files.rlim_cur - 64) : 64;
    }
    const unsigned cpus = default_worker_count();
    settings.threads = std::min(cpus, 4u);
    settings.analysis_threads = std::min(cpus, 8u);

    // The signals are taken by this thread alone, with sigwait; every thread
    // the server starts inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // This must come before the server is made. Threads started earlier would not have the mask,
    // and a signal delivered to one of them would take its default action and end the process at
    // once. A signal that comes during the start stays pending until the first sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<server::HttpServer> http;
    // The fault of a store error picks the exit status: a failed write and a usage fault have
    // their own, and the rest count as a store not found. Other exceptions end with the status of
    // a failed write.
    try {
        http = std::make_unique<server::HttpServer>(settings, standard_error);
    } catch (const store::StoreError& failure) {
        standard_error.write(std::string("qmxtrap: ") + failure.what() + "\n");
        standard_error.flush();
        return failure.fault() == store::StoreFault::write_failed ? STORE_WRITE_FAILED
               : failure.fault() == store::StoreFault::usage      ? STORE_USAGE
                                                                  : STORE_NOT_FOUND;
    } catch (const std::exception& failure) {
        standard_error.write(std::string("qmxtrap: ") + failure.what() + "\n");
        standard_error.flush();
        return STORE_WRITE_FAILED;
    }
    // An IPv6 address needs its brackets back to form a valid URL.
    const std::string shown =
        settings.address.find(':') != std::string::npos ? "[" + settings.address + "]" : settings.address;
    // A PostgreSQL store is not shown by its name, since a connection string can carry a password.
    // The port comes from the server and not from the settings.
    standard_output.write("Serving " + (store::names_postgresql(store) ? std::string("the PostgreSQL store") : store) +
                          " at http://" + shown + ":" + std::to_string(http->port()) + "/" +
                          (settings.upload_token ? " (uploads on)" : "") + "\n");
    standard_output.flush();
    for (;;) {
        int received = 0;
        // sigwait returns an error number when it fails; `received` then says nothing, so the loop
        // waits again.
        if (sigwait(&signals, &received) != 0) continue;
        if (received == SIGHUP) {
            http->reload_symbols();
            http->say("qmxtrap: symbol files are read again at their next use");
            continue;
        }
        // SIGINT or SIGTERM, the only others in the set.
        break;
    }
    // The order matters: the server announces the stop and stops, then is destroyed, and only then
    // is "Stopped." written. Whoever waits for that line can rely on the server object being gone.
    http->say("qmxtrap: stopping: the requests under way finish");
    http->stop(30);
    http.reset();
    standard_output.write("Stopped.\n");
    // A standard output that cannot be written turns even an orderly stop into a failure status.
    return standard_output.flush() ? STORE_DONE : STORE_WRITE_FAILED;
}

// The table row is built at the first call and shared after that. Its scan and its run each read
// the arguments into a fresh line: the scan's line is dropped, and run_serve scans again for the
// values it uses.
const StoreCommand& serve_command() {
    static const StoreCommand command{
        {"serve",
         "qmxtrap --store STORE serve [--listen ADDRESS:PORT] [--upload-token-file FILE] [--read-token-file FILE] "
         "[--max-upload BYTES] [--query-timeout MS] [--max-connections-per-address N] [--max-response-bytes BYTES] "
         "[-p DIR] [options]",
         "pages and JSON API over HTTP, uploads with a token (docs/server.md)",
         "Serves the store over HTTP: the top signatures, each signature's history and traps, each trap's brief "
         "and report, the releases and a search, the same as JSON under /api/; with --upload-token-file, trap "
         "files sent with POST /api/traps are analysed and stored as add does. SIGINT and SIGTERM stop it once "
         "the requests under way have finished; SIGHUP reads the symbol files again (docs/server.md).",
         serve_sections, store_statuses, "end of the options (serve takes no operand)"},
        [](store_cli::Invocation& call) {
            ServeLine line;
            return scan_serve(call.arguments, line);
        },
        [](const store_cli::Invocation& call) {
            return run_serve(call.store, call.arguments, call.console.out, call.console.errors);
        }};
    return command;
}

}  // namespace qmx
