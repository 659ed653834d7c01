/*
 * Turns a finished batch summary into two series of JSON objects, one per input file and one per
 * signature group. Each of the two public functions makes one JsonWriter over the caller's stream
 * and reuses it for its whole loop, ending every object as a document of its own. The helpers
 * append to whichever object is open, so they have to be called between its begin_object and
 * end_object, and the order of the calls is the order of the keys. An absent value still gets its
 * key, with null, which keeps the set of keys the same for every input.
 */
#include "batch/summary_lines.h"

#include <optional>
#include <string>

#include "analysis/exception_facts.h"
#include "analysis/severity_rules.h"
#include "batch/batch_plan.h"
#include "batch/file_run.h"
#include "json/json_writer.h"
#include "model/value_names.h"
#include "signature/known_issues.h"

namespace qmx {

namespace {

// Writes a value only, so the caller has to write the key just before it, as in
// optional_string(json.key("report"), ...). A string that is present but empty is written as an
// empty string, not as null.
void optional_string(JsonWriter& json, const std::optional<std::string>& value) {
    if (value) {
        json.string(*value);
    } else {
        json.null();
    }
}

// Zero counts as present: a file that was read and has no records gives 0, a file whose records
// were not read gives null.
void optional_number(JsonWriter& json, const std::optional<std::uint64_t>& value) {
    if (value) {
        json.number(*value);
    } else {
        json.null();
    }
}

// The flag alone decides; nothing here looks for the file on disk. The result is the file's name
// with the extension appended, without the output directory in front.
std::optional<std::string> output_name(bool written, const FileSummary& file, const char* extension) {
    if (!written) return std::nullopt;
    return file.name + extension;
}

void outputs(JsonWriter& json, const FileSummary& file) {
    json.key("outputs").begin_object(JsonWriter::Layout::line);
    optional_string(json.key("report"), output_name(file.report_written, file, REPORT_EXTENSION));
    optional_string(json.key("standard_output"),
                    output_name(file.standard_output_written, file, STANDARD_OUTPUT_EXTENSION));
    optional_string(json.key("json"), output_name(file.json_written, file, JSON_EXTENSION));
    json.end_object();
    // Written after the inner object is closed, so it is a sibling of "outputs". A name in
    // "outputs" says that the output was written, and this flag says whether the outputs are
    // complete, so a reader needs both.
    json.key("outputs_whole").boolean(file.outputs_whole);
}

void exception(JsonWriter& json, const std::optional<EXCEPTION_RECORD>& record) {
    json.key("exception");
    // Without a record the whole object is null. With one, the object is there and its single
    // facts may be null, for example the name of a code that exception_name does not know.
    if (!record) {
        json.null();
        return;
    }
    json.begin_object(JsonWriter::Layout::line);
    json.key("code").hex32(record->ExceptionCode);
    const std::optional<std::string_view> name = exception_name(record->ExceptionCode);
    // A string_view does not turn into a std::string by itself, so the name is copied explicitly
    // to fit optional_string.
    optional_string(json.key("name"), name ? std::optional<std::string>(*name) : std::nullopt);
    json.key("address").hex32(record->ExceptionAddress);
    const std::optional<AccessKind> access = access_kind(*record);
    optional_string(json.key("access"), access ? std::optional<std::string>(access_kind_name(*access)) : std::nullopt);
    // The address is tested apart from the access kind, so either of the two can be null on its
    // own.
    const std::optional<std::uint32_t> address = access_address(*record);
    if (address) {
        json.key("access_address").hex32(*address);
    } else {
        json.key("access_address").null();
    }
    json.end_object();
}

// The classification by the severity rules, without its evidence (the
// file's JSON report has it whole).
void classification(JsonWriter& json, const std::optional<Classification>& c) {
    json.key("classification");
    if (!c) {
        json.null();
        return;
    }
    json.begin_object(JsonWriter::Layout::line);
    json.key("rule").string(c->rule);
    json.key("severity").string(severity_name(c->severity));
    json.key("certainty").string(rule_certainty_name(c->certainty));
    json.key("summary").string(c->summary);
    // Goes out through number(), unlike the addresses of the exception object, which go through
    // hex32().
    json.key("bound").number(c->near_null_bound);
    json.end_object();
}

void known_issue(JsonWriter& json, const std::optional<CrashSignature>& signature) {
    json.key("known_issue");
    // Null stands for two cases: the file has no signature, or its signature matches no known
    // issue.
    if (!signature || !signature->known) {
        json.null();
        return;
    }
    const KnownIssueMatch& known = *signature->known;
    json.begin_object(JsonWriter::Layout::line);
    json.key("reference").string(known.reference);
    optional_string(json.key("note"), known.note);
    // The release is held as a structured value and becomes text only here. A known issue without
    // a release gives null, while "regressed" is a boolean either way.
    optional_string(json.key("fixed_in"),
                    known.fixed_in ? std::optional<std::string>(release_text(*known.fixed_in)) : std::nullopt);
    json.key("regressed").boolean(known.regressed);
    // The same sentence that the text summary and the HTML page show, as all three call
    // known_issue_text. It lets a program display the match without building a sentence from the
    // keys above.
    json.key("text").string(known_issue_text(known));
    json.end_object();
}

// Adds its keys straight to the file's object, not to a nested one. Without a failing record they
// are all still written, so "record" is null rather than 0, which could be a real index.
void failing_record(JsonWriter& json, const FileSummary& file) {
    const std::optional<FailingRecordFacts>& failing = file.failing;
    optional_number(json.key("record"), failing ? std::optional<std::uint64_t>(failing->index) : std::nullopt);
    optional_string(json.key("dump_time"), failing_dump_time(file));
    optional_number(json.key("pid"), failing ? std::optional<std::uint64_t>(failing->header.pid) : std::nullopt);
    optional_number(json.key("tid"), failing ? std::optional<std::uint64_t>(failing->header.tid) : std::nullopt);
    // Null both when there is no failing record and when the failing record carries no exception.
    exception(json, failing ? failing->exception : std::nullopt);
}

void file_line(JsonWriter& json, const FileSummary& file) {
    // An input without an exit status gets null below, which keeps it apart from one that ended
    // with status 0.
    const bool ran = file.exit_status.has_value();
    json.begin_object(JsonWriter::Layout::line);
    json.key("kind").string("file");
    json.key("schema_version").string(BATCH_SCHEMA_VERSION);
    json.key("index").number(file.index);
    json.key("input").string(file.input);
    json.key("name").string(file.name);
    json.key("state").string(input_state_name(file.state));
    json.key("end").string(end_word(file));
    // In the summary an empty reason means that there is none, and here that becomes null.
    optional_string(json.key("reason"), file.reason.empty() ? std::nullopt : std::optional<std::string>(file.reason));
    // The position in summary.files of the file that this one repeats. Position 0 is a real value,
    // so absence has to be null.
    optional_number(json.key("duplicate_of"),
                    file.duplicate_of ? std::optional<std::uint64_t>(*file.duplicate_of) : std::nullopt);
    outputs(json, file);
    optional_number(json.key("exit_status"),
                    ran ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*file.exit_status)) : std::nullopt);
    // Guards the two counts taken from report_end: for a file whose records were not read they
    // would look like real results. "trailing_bytes" also needs a value of its own, so it can be
    // null where "records" is a number.
    const bool read = records_were_read(file);
    optional_number(json.key("records"), read ? std::optional<std::uint64_t>(file.report_end.records) : std::nullopt);
    optional_string(json.key("cut_short"),
                    file.cut_short ? std::optional<std::string>(record_element_name(*file.cut_short)) : std::nullopt);
    optional_number(json.key("trailing_bytes"), read && file.report_end.trailing_bytes
                                                    ? std::optional<std::uint64_t>(*file.report_end.trailing_bytes)
                                                    : std::nullopt);
    // This key and the two after it depend on the same optional, so they are either all strings or
    // all null.
    optional_string(json.key("signature"),
                    file.signature ? std::optional<std::string>(file.signature->signature) : std::nullopt);
    optional_string(json.key("signature_id"),
                    file.signature ? std::optional<std::string>(file.signature->signature_id) : std::nullopt);
    optional_string(json.key("detail_id"),
                    file.signature ? std::optional<std::string>(file.signature->detail_id) : std::nullopt);
    failing_record(json, file);
    classification(json, file.failing ? file.failing->classification : std::nullopt);
    known_issue(json, file.signature);
    // The array is written even when there are no messages, so a reader finds an empty array and
    // not null.
    json.key("messages").begin_array(JsonWriter::Layout::line);
    for (const std::string& message : file.messages) json.string(without_program_name(message));
    json.end_array();
    json.end_object();
    // Closes this line's document before the same writer starts the next file's object.
    json.end_document();
}

// Needs the whole summary as well as the group, because a group holds only positions in
// summary.files and not the inputs themselves.
void signature_line(JsonWriter& json, const BatchSummary& summary, const SignatureGroup& group) {
    const CrashSignature& signature = group.signature;
    json.begin_object(JsonWriter::Layout::line);
    json.key("kind").string("signature");
    json.key("schema_version").string(BATCH_SCHEMA_VERSION);
    json.key("signature").string(signature.signature);
    json.key("signature_id").string(signature.signature_id);
    json.key("tag").string(signature.tag);
    json.key("frames").begin_array(JsonWriter::Layout::line);
    for (const std::string& frame : signature.frames) json.string(frame);
    json.end_array();
    json.key("rules_id").string(signature.rules_id);
    json.key("detail_ids").begin_array(JsonWriter::Layout::line);
    for (const std::string& id : group.detail_ids) json.string(id);
    json.end_array();
    classification(json, group.classification);
    known_issue(json, signature);
    // Taken from the list itself, so it equals the length of both "files" and "inputs" below.
    json.key("count").number(group.files.size());
    optional_string(json.key("first_dump_time"), group.first_dump);
    optional_string(json.key("last_dump_time"), group.last_dump);
    json.key("files").begin_array(JsonWriter::Layout::line);
    for (const std::size_t index : group.files) json.number(index);
    json.end_array();
    json.key("inputs").begin_array(JsonWriter::Layout::line);
    // Runs over the same list as "files", so the two arrays are parallel: if "files" is [0, 2],
    // "inputs" holds the inputs of summary.files[0] and summary.files[2]. The positions are used
    // unchecked and have to be below summary.files.size().
    for (const std::size_t index : group.files) json.string(summary.files[index].input);
    json.end_array();
    json.end_object();
    json.end_document();
}

}  // namespace

void write_file_lines(OutputStream& out, const BatchSummary& summary) {
    JsonWriter json(out);
    for (const FileSummary& file : summary.files) file_line(json, file);
}

// Keeps the order of summary.groups; nothing is sorted here. A batch without groups writes no
// object.
void write_signature_lines(OutputStream& out, const BatchSummary& summary) {
    JsonWriter json(out);
    for (const SignatureGroup& group : summary.groups) signature_line(json, summary, group);
}

}  // namespace qmx
