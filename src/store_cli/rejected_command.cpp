// rejected: the files add and uploads refused as no trap files, kept apart
// for inspection; with an id, the first bytes kept of one of them.
#include "store_cli/command_support.h"

#include "store/rejected_files.h"

namespace qmx::store_cli {

// The operand count picks the form: none lists the files, one writes bytes, and two or more end in
// a usage error before the store is opened.
int run_rejected(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (options.operands.size() > 1) return usage_error(call.console, "rejected takes at most one ID");
    CrashStore crash_store = open_store(call, false);
    OutputStream& out = call.console.out;
    if (options.operands.size() == 1) {
        if (options.json) return usage_error(call.console, "rejected ID writes the bytes kept: it takes no --json");
        const std::optional<store::RejectedFile> file =
            store::rejected_file(crash_store.database(), options.operands[0]);
        // An empty result stands for an unknown ID as well as an ambiguous one, so the message
        // names both. Nothing has gone to the output yet.
        if (!file) {
            call.console.say(call.store + ": no rejected file " + options.operands[0] +
                             " (or several begin with it; give 8 to 64 hex digits)");
            return STORE_NOT_FOUND;
        }
        // The bytes go out raw, with an explicit length, so zero bytes inside them survive and no
        // newline is added. They can be fewer than file->size, since only the start of a large
        // file is kept.
        out.write(std::string_view(reinterpret_cast<const char*>(file->kept.data()), file->kept.size()));
        return finish_output(call.console, STORE_DONE);
    }
    const std::vector<store::RejectedFile> files = store::rejected_files(crash_store.database());
    // This branch returns before the check for an empty list, so a store without rejected files
    // still answers with a complete document whose "rejected" array is empty.
    if (options.json) {
        JsonWriter json(out);
        begin_answer(json, "rejected", call.store);
        json.key("rejected").begin_array();
        for (const store::RejectedFile& file : files) {
            json.begin_object(JsonWriter::Layout::line);
            json.key("id").string(file.sha);
            json.key("size").number(file.size);
            json.key("received").string(file.received);
            json.key("times").number(static_cast<std::uint64_t>(file.times));
            json.key("source").string(file.source);
            json.key("name").string(file.name);
            json.key("reason").string(file.reason);
            json.end_object();
        }
        json.end_array();
        // Closes the object that begin_answer left open; the loop has already closed its own.
        json.end_object();
        json.end_document();
        return finish_output(call.console, STORE_DONE);
    }
    if (files.empty()) out.write("No file was rejected.\n");
    for (const store::RejectedFile& file : files) {
        // The count appears only above 1, and an empty source becomes a dash: 512 bytes refused 3
        // times gives "ID  512 bytes, received TIME (3 times) from - as NAME".
        out.write(shown(file.sha) + "  " + std::to_string(file.size) + (file.size == 1 ? " byte" : " bytes") +
                  ", received " + shown(file.received) +
                  (file.times > 1 ? " (" + std::to_string(file.times) + " times)" : std::string()) + " from " +
                  (file.source.empty() ? std::string("-") : shown(file.source)) + " as " + shown(file.name) + "\n");
        out.write("          " + shown(file.reason) + "\n");
    }
    return finish_output(call.console, STORE_DONE);
}

}  // namespace qmx::store_cli
