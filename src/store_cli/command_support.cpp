#include "store_cli/command_support.h"

#include <cstdio>

#include "store/crash_store.h"
#include "store/store_json.h"
#include "store/stored_names.h"
#include "store_cli/store_analysis.h"

namespace qmx::store_cli {

int status_of(StoreFault fault) {
    switch (fault) {
        case StoreFault::not_found:
        case StoreFault::damaged:
            return STORE_NOT_FOUND;
        case StoreFault::usage:
            return STORE_USAGE;
        case StoreFault::write_failed:
            break;
    }
    return STORE_WRITE_FAILED;
}


int usage_error(const Console& console, const std::string& problem) {
    console.out.write(std::string(STORE_USAGE_LINE));
    console.out.flush();
    console.say(problem);
    return STORE_USAGE;
}

std::string utc_text(std::time_t now) {
    std::tm fields{};
    gmtime_r(&now, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}


// Scans the options a command takes; a problem is a usage error.
std::optional<std::string> scan_query(const std::vector<std::string>& arguments,
                                      const std::vector<std::string_view>& allowed, QueryOptions& options) {
    auto allows = [&](std::string_view name) {
        return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
    };
    bool operands_only = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (operands_only || !argument.starts_with("--")) {
            options.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            operands_only = true;
            continue;
        }
        std::string name = argument.substr(2);
        std::optional<std::string> value;
        if (const std::size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        if (!allows(name)) return "this command takes no option --" + name;
        std::optional<std::string>* target = nullptr;
        bool* flag = nullptr;
        if (name == "release") target = &options.release;
        if (name == "since") target = &options.since;
        if (name == "until") target = &options.until;
        if (name == "limit") target = &options.limit;
        if (name == "before") target = &options.before;
        if (name == "severity") target = &options.severity;
        if (name == "sig-skip") target = &options.skip_list;
        if (name == "sig-prefix") target = &options.prefix_list;
        if (name == "json") flag = &options.json;
        if (name == "undo") flag = &options.undo;
        if (name == "brief") flag = &options.brief;
        if (flag != nullptr) {
            if (value) return "option --" + name + " takes no value";
            *flag = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) return "option --" + name + " needs a value";
            value = arguments[++i];
        }
        *target = *value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> positive_count(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

// ---- Answers: text for people, JSON for tools -------------------------------

void begin_answer(JsonWriter& json, std::string_view command, const std::string& store) {
    json.begin_object();
    json.key("schema").string("qmxtrap-store");
    json.key("schema_version").number(STORE_JSON_VERSION);
    json.key("command").string(command);
    json.key("store").string(store);
}

void write_summary_json(JsonWriter& json, const store::SignatureSummary& summary) {
    json.begin_object();
    store::write_signature_summary_members(json, summary);
}

std::string releases_text(const store::SignatureSummary& summary) {
    std::string text;
    for (const store::ReleaseCount& release : summary.releases) {
        if (!text.empty()) text += ", ";
        text += release.release + ": " + std::to_string(release.traps);
    }
    return text;
}

void write_summary_text(OutputStream& out, const store::SignatureSummary& summary) {
    out.printf("%8lld  %s  %s\n", static_cast<long long>(summary.traps), summary.signature_id.c_str(),
               summary.signature.c_str());
    out.write("          first " + summary.first_dump + " (" + summary.first_release + "), last " + summary.last_dump +
              " (" + summary.last_release + "); releases " + releases_text(summary) + "; severity " +
              store::severity_text(summary.severity, "-") + "\n");
}

// The JSON answer of `command` whose "signatures" are the summaries, after
// the members `before` writes.
void write_summaries_answer(OutputStream& out, std::string_view command, const std::string& store,
                            const std::vector<store::SignatureSummary>& summaries,
                            const std::function<void(JsonWriter&)>& before) {
    JsonWriter json(out);
    begin_answer(json, command, store);
    if (before) before(json);
    json.key("signatures").begin_array();
    for (const store::SignatureSummary& summary : summaries) {
        write_summary_json(json, summary);
        json.end_object();
    }
    json.end_array();
    json.end_object();
    json.end_document();
}

void write_summaries(OutputStream& out, const std::vector<store::SignatureSummary>& summaries, const char* empty) {
    if (summaries.empty()) {
        out.write(std::string(empty) + "\n");
        return;
    }
    out.write("   Traps  Signature id      Signature\n");
    for (const store::SignatureSummary& summary : summaries) write_summary_text(out, summary);
}

// ---- The commands ------------------------------------------------------------

int finish_output(const Console& console, int status) {
    if (!console.out.flush()) {
        console.say("standard output could not be written whole");
        return STORE_WRITE_FAILED;
    }
    return status;
}

std::optional<std::string> find_signature(const Invocation& call, CrashStore& crash_store, const std::string& given) {
    const std::optional<std::string> id = crash_store.signature_id_of(given);
    if (!id)
        call.console.say(call.store + ": no signature id " + given +
                         " (or several begin with it; give 8 to 16 hex digits)");
    return id;
}

std::optional<std::string> find_trap(const Invocation& call, CrashStore& crash_store, const std::string& given) {
    const std::optional<std::string> id = crash_store.trap_id_of(given);
    if (!id)
        call.console.say(call.store + ": no trap id " + given + " (or several begin with it; give 8 to 64 hex digits)");
    return id;
}

// Copies a file to standard output.
bool copy_to(OutputStream& out, const std::string& path) {
    return store::read_file_pieces(path, [&](std::span<const std::uint8_t> bytes) {
        out.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
}

}  // namespace qmx::store_cli
