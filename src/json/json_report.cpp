/*
 * Writes the crash report as one JSON document, piece by piece. The constructor opens the root
 * object and the records array. Each record then takes begin_record(), frame() for its frames,
 * end_frames(), stack_piece() for its stack bytes and end_record(); finish() closes what the
 * constructor opened. Objects, arrays and the stack's hex string stay open between these calls, so
 * another order would break the document. RecordWriter writes the parts of a record, while
 * JsonReport keeps the state that must last from call to call. Missing values are written as null,
 * so that their keys stay present.
 */
#include "json/json_report.h"

#include <utility>

#include "analysis/exception_facts.h"
#include "analysis/likely_cause.h"
#include "analysis/record_rules.h"
#include "analysis/severity_rules.h"
#include "json/iso_time.h"
#include "model/value_names.h"
#include "report/messages.h"
#include "signature/known_issues.h"

namespace qmx {

namespace {

// A message without its line end.
std::string_view without_line_end(std::string_view line) {
    // One line end at most is taken off, and the view still points into the caller's text, which
    // must outlive it.
    return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

// Callers pass json.key("...") as the first argument: the key is written while the arguments are
// evaluated, and this body then adds its value. Returning without writing anything would leave a
// key with no value.
void optional_string(JsonWriter& json, const std::optional<std::string>& text) {
    if (text) {
        json.string(*text);
    } else {
        json.null();
    }
}

void optional_hex32(JsonWriter& json, std::optional<std::uint32_t> value) {
    if (value) {
        json.hex32(*value);
    } else {
        json.null();
    }
}

// The text of an element of the calendar form "%d:%d:%d %d:%d:%d:%d", as the
// record heading writes it.
std::string stored_time_text(const SYSTEMTIME& t) {
    // Seven 16-bit fields of at most five digits, six separators and the NUL need 42 bytes, so
    // even fields that are no valid date fit.
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u:%u %u:%u:%u:%u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
    return text;
}

// A crash signature: the document's, or a record's thread_signature.
void signature_object(JsonWriter& json, const std::optional<CrashSignature>& signature) {
    // The key is already written by the caller, so a missing signature still needs a value.
    if (!signature) {
        json.null();
        return;
    }
    json.begin_object();
    json.key("signature").string(signature->signature);
    json.key("signature_id").string(signature->signature_id);
    json.key("detail_id").string(signature->detail_id);
    json.key("tag").string(signature->tag);
    json.key("frames");
    json.begin_array(JsonWriter::Layout::line);
    for (const std::string& frame : signature->frames) json.string(frame);
    json.end_array();
    json.key("proto_signature").string(signature->proto_signature);
    json.key("rules_id").string(signature->rules_id);
    json.key("record").number(signature->record);
    json.end_object();
}

// Kept apart from optional_hex32() because counts and bounds are written as JSON numbers, while
// addresses and codes go through hex32().
void optional_number(JsonWriter& json, std::optional<std::uint64_t> value) {
    if (value) {
        json.number(*value);
    } else {
        json.null();
    }
}

// The failing record's classification by the severity rules.
void classification_object(JsonWriter& json, const std::optional<FailingClassification>& failing) {
    // No record has offered a classification to the report, so there is none to write.
    if (!failing) {
        json.null();
        return;
    }
    const Classification& c = failing->classification;
    const RuleEvidence& e = c.evidence;
    json.begin_object();
    json.key("rule").string(c.rule);
    json.key("severity").string(severity_name(c.severity));
    json.key("certainty").string(rule_certainty_name(c.certainty));
    json.key("summary").string(c.summary);
    // Evidence the rule did not set is written as null, so the object has the same members
    // whichever rule matched.
    json.key("evidence");
    json.begin_object();
    optional_hex32(json.key("code"), e.code);
    optional_hex32(json.key("eip"), e.eip);
    optional_string(json.key("instruction"), e.instruction);
    optional_string(json.key("operand"), e.operand);
    optional_string(json.key("base_register"), e.base_register);
    optional_hex32(json.key("base_value"), e.base_value);
    optional_string(json.key("index_register"), e.index_register);
    optional_hex32(json.key("index_value"), e.index_value);
    json.key("access");
    // The access is an enumerator that must first be turned into its name, so optional_string()
    // does not fit here.
    if (e.access) {
        json.string(fault_access_name(*e.access));
    } else {
        json.null();
    }
    optional_hex32(json.key("access_address"), e.access_address);
    optional_hex32(json.key("fill"), e.fill);
    json.key("fill_name");
    if (e.fill_name) {
        json.string(*e.fill_name);
    } else {
        json.null();
    }
    optional_number(json.key("bound"), e.bound);
    json.end_object();
    // This bound belongs to the classification and is always present; the one inside the evidence
    // is optional and may be null.
    json.key("bound").number(c.near_null_bound);
    json.key("record").number(failing->record);
    json.end_object();
}

void known_issue_object(JsonWriter& json, const std::optional<CrashSignature>& signature) {
    // Null covers both a missing signature and one that matches no known issue; the document's
    // "signature" member, written from the same value, tells the two apart.
    if (!signature || !signature->known) {
        json.null();
        return;
    }
    const KnownIssueMatch& known = *signature->known;
    json.begin_object(JsonWriter::Layout::line);
    json.key("reference").string(known.reference);
    optional_string(json.key("note"), known.note);
    json.key("fixed_in");
    if (known.fixed_in) {
        json.string(release_text(*known.fixed_in));
    } else {
        json.null();
    }
    json.key("regressed").boolean(known.regressed);
    json.key("text").string(known_issue_text(known));
    json.end_object();
}

// Writes the parts of one record into the object that JsonReport has open. It holds only
// references and no state of its own, so JsonReport makes a new one in each call that needs it.
// Most methods write their own key and then one value, null when the part is absent; they must
// therefore be called while an object is open and no other value is pending.
class RecordWriter {
public:
    RecordWriter(JsonWriter& json, const JsonRunInfo& info) : json_(json), info_(info) {}

    void header_members(const RecordModel& record) {
        const TrapHeader& h = record.header;
        json_.key("index").number(record.index);
        json_.key("offset").number(record.offset);
        json_.key("pid").number(h.pid);
        json_.key("tid").number(h.tid);
        json_.key("release").number(h.release);
        json_.key("sections");
        json_.begin_object(JsonWriter::Layout::line);
        json_.key("exception").boolean(h.has(TRAP_HAS_EXCEPTION));
        json_.key("context").boolean(h.has(TRAP_HAS_CONTEXT));
        json_.key("code").boolean(h.has(TRAP_HAS_CODE));
        json_.end_object();
        json_.key("module_count").number(h.module_count);
        json_.key("code_address").hex32(h.code_address);
        json_.key("code_size").number(h.code_size);
        json_.key("exe_path").string(field_text(h.exe_path));
        // The time is given three ways. The text repeats the stored fields unchecked, while the
        // other two are null when the fields are no valid time: with month 13 the text still shows
        // the 13, and "local" and "utc" are null.
        json_.key("dump_time");
        json_.begin_object(JsonWriter::Layout::line);
        json_.key("text").string(stored_time_text(h.dump_time));
        optional_string(json_.key("local"), iso_calendar_time(h.dump_time));
        // Uses the same offset that the constructor states under "dump_utc_offset", so a reader
        // can work out one form from the other.
        optional_string(json_.key("utc"), iso_utc_time(h.dump_time, info_.utc_offset_seconds));
        json_.end_object();
    }

    void exception(const std::optional<EXCEPTION_RECORD>& record) {
        json_.key("exception");
        if (!record) {
            json_.null();
            return;
        }
        const EXCEPTION_RECORD& e = *record;
        json_.begin_object();
        json_.key("code").hex32(e.ExceptionCode);
        const std::optional<std::string_view> name = exception_name(e.ExceptionCode);
        if (name) {
            json_.key("name").string(*name);
        } else {
            json_.key("name").null();
        }
        json_.key("flags").hex32(e.ExceptionFlags);
        json_.key("record").hex32(e.ExceptionRecord);
        json_.key("address").hex32(e.ExceptionAddress);
        json_.key("parameter_count").number(e.NumberParameters);
        json_.key("information");
        json_.begin_array(JsonWriter::Layout::line);
        // The whole array is written, whatever the parameter count says, so words beyond that
        // count appear too.
        for (const std::uint32_t word : e.ExceptionInformation) json_.hex32(word);
        json_.end_array();
        const std::optional<AccessKind> access = access_kind(e);
        if (access) {
            json_.key("access").string(access_kind_name(*access));
        } else {
            json_.key("access").null();
        }
        // Computed separately from the access kind, so each of the two is null on its own account.
        optional_hex32(json_.key("access_address"), access_address(e));
        json_.end_object();
    }

    void registers(const std::optional<CONTEXT>& context) {
        json_.key("registers");
        if (!context) {
            json_.null();
            return;
        }
        const CONTEXT& c = *context;
        json_.begin_object();
        json_.key("context_flags").hex32(c.ContextFlags);
        // The order is that of the members in the x86 CONTEXT structure. The values are written
        // whatever context_flags says, so a reader must consult the flags to know which groups
        // were captured.
        const std::pair<const char*, std::uint32_t> registers[] = {
            {"gs", c.SegGs}, {"fs", c.SegFs},      {"es", c.SegEs}, {"ds", c.SegDs}, {"edi", c.Edi}, {"esi", c.Esi},
            {"ebx", c.Ebx},  {"edx", c.Edx},       {"ecx", c.Ecx},  {"eax", c.Eax},  {"ebp", c.Ebp}, {"eip", c.Eip},
            {"cs", c.SegCs}, {"eflags", c.EFlags}, {"esp", c.Esp},  {"ss", c.SegSs}};
        for (const auto& [name, value] : registers) json_.key(name).hex32(value);
        json_.end_object();
    }

    // Where the slot's file came from: the directory, or a store by the
    // module's key or by the release.
    void symbol_source(const SymbolFileSource& source) {
        json_.key("source").begin_object(JsonWriter::Layout::line);
        // Each case writes the same four keys, with null for those that do not apply. A new kind
        // needs a case of its own here, or its object would come out empty.
        switch (source.kind) {
            case SymbolFileSource::Kind::directory:
                json_.key("from").string("directory");
                json_.key("store").null();
                json_.key("key").null();
                json_.key("release").null();
                break;
            case SymbolFileSource::Kind::store_key:
                json_.key("from").string("store");
                json_.key("store").string(source.store);
                json_.key("key").string(source.name);
                json_.key("release").null();
                break;
            case SymbolFileSource::Kind::store_release:
                json_.key("from").string("release");
                json_.key("store").string(source.store);
                json_.key("key").null();
                json_.key("release").string(source.name);
                break;
        }
        json_.end_object();
    }

    // Whether the symbols count as loaded is decided by the caller, since the executable and the
    // other modules judge it differently. A missing result gives null for the whole member, which
    // differs from an object whose "error" is set.
    void symbol_load(const std::optional<SymbolLoadResult>& load, bool loaded) {
        json_.key("symbols");
        if (!load) {
            json_.null();
            return;
        }
        json_.begin_object(JsonWriter::Layout::line);
        json_.key("file").string(load->path);
        json_.key("loaded").boolean(loaded);
        symbol_source(load->source);
        json_.key("error");
        if (!load->failed()) {
            json_.null();
        } else {
            json_.begin_object();
            json_.key("kind").string(load_error_name(load->outcome));
            // Running out of memory is reported without an error code; the other failures carry
            // the one stored in the result.
            if (load->outcome == SymbolLoadResult::Outcome::no_memory) {
                json_.key("code").null();
            } else {
                json_.key("code").number(static_cast<std::uint64_t>(load->error_code));
            }
            // The message is made for line output, so its line end is taken off before it becomes
            // a JSON string.
            json_.key("message").string(without_line_end(symbol_load_message(*load)));
            json_.end_object();
        }
        json_.end_object();
    }

    void executable(const std::optional<ExecutableModule>& exe) {
        json_.key("exe");
        if (!exe) {
            json_.null();
            return;
        }
        json_.begin_object();
        json_.key("path").string(exe->path);
        json_.key("name").string(exe->base_name);
        json_.key("slot").number(EXE_SLOT);
        json_.key("relocated").boolean(exe->relocated);
        json_.key("base").hex32(exe->base);
        json_.key("last_symbol_address").hex32(exe->last_symbol_address);
        // For the executable, being relocated is what counts as having its symbols loaded; the
        // outcome of the load is not consulted for that flag.
        symbol_load(exe->load, exe->relocated);
        json_.end_object();
    }

    void module_entry(const ModuleLine& line, bool listed) {
        const ModuleEntry& e = line.entry;
        json_.begin_object();
        json_.key("row").number(e.module_index);
        // An entry without a table row has no names to give, but its path and address come from
        // the trap file and are still written.
        if (line.row) {
            json_.key("name").string(line.row->module_name);
            json_.key("anchor").string(line.row->anchor_name);
        } else {
            json_.key("name").null();
            json_.key("anchor").null();
        }
        json_.key("path").string(field_text(e.module_path));
        json_.key("anchor_address").hex32(e.anchor_address);
        // An anchor address of 0 marks a module that was not found.
        json_.key("found").boolean(e.anchor_address != 0);
        // What the module list worked out: only where it is written.
        const bool checked = listed && line.row && e.anchor_address != 0;
        // Null stands for "not worked out", so that it is not mistaken for a module that was
        // checked and found not to be relocated.
        if (checked) {
            json_.key("relocated").boolean(line.relocated);
            json_.key("base").hex32(line.base);
            json_.key("last_symbol_address").hex32(line.last_symbol_address);
        } else {
            json_.key("relocated").null();
            json_.key("base").null();
            json_.key("last_symbol_address").null();
        }
        // A file that was already in its slot counts as loaded, just like one loaded for this
        // entry.
        const bool slot_loaded = line.load && (line.load->outcome == SymbolLoadResult::Outcome::loaded ||
                                               line.load->outcome == SymbolLoadResult::Outcome::already_loaded);
        symbol_load(line.load, slot_loaded);
        json_.key("time_stamp");
        json_.begin_object(JsonWriter::Layout::line);
        optional_string(json_.key("trapfile"), iso_file_time(e.timestamp));
        // The file's own time is given only for a relocated module, but "match" below is given
        // whenever a check was made, so "match" can have a value while "dbg" is null.
        if (line.date_check && line.relocated) {
            optional_string(json_.key("dbg"), iso_file_time(line.date_check->dbg_time));
        } else {
            json_.key("dbg").null();
        }
        if (line.date_check) {
            json_.key("match").boolean(line.date_check->match);
        } else {
            json_.key("match").null();
        }
        json_.end_object();
        json_.end_object();
    }

    void modules(const std::optional<ModuleList>& list) {
        json_.key("modules");
        if (!list) {
            json_.null();
            return;
        }
        json_.begin_object();
        json_.key("listed").boolean(list->listed);
        executable(list->executable);
        json_.key("entries");
        json_.begin_array();
        // The listed flag goes down to each entry, because it decides whether the relocation
        // values are written or left null.
        for (const ModuleLine& line : list->entries) module_entry(line, list->listed);
        json_.end_array();
        json_.end_object();
    }

    // The distance is stored in one field for both uses, but its key differs: location_members()
    // calls it "offset" for the location and "distance" for the alternative.
    void named_symbol(const char* name, const std::optional<NamedSymbol>& symbol, const char* distance_name) {
        json_.key(name);
        if (!symbol) {
            json_.null();
            return;
        }
        json_.begin_object(JsonWriter::Layout::line);
        json_.key("slot").number(symbol->slot);
        json_.key("module").string(symbol->module);
        json_.key("symbol").string(symbol->symbol);
        json_.key("group").string(symbol->group);
        json_.key(distance_name).hex32(symbol->distance);
        json_.key("text").string(as_c_text(symbol->text));
        json_.end_object();
    }

    // Writes two members into the object already open, so a caller must have begun one. Both keys
    // appear even when neither symbol was found.
    void location_members(const ResolvedAddress& resolved) {
        named_symbol("location", resolved.location, "offset");
        named_symbol("alternative", resolved.alternative, "distance");
    }

    void listing_line(const ListingLine& line, const std::vector<std::uint8_t>& code) {
        json_.begin_object(JsonWriter::Layout::line);
        json_.key("address").hex32(line.address);
        // The dump's own bytes of the instruction: the decoder may have read
        // past the end of the dump.
        const std::size_t end = std::min<std::size_t>(code.size(), std::size_t{line.offset} + line.length);
        // Both ends are held to the dump. With 16 bytes and a five-byte instruction at offset 14,
        // begin is 14 and end is 16: two bytes are written while "length" stays 5. An offset past
        // the dump gives an empty string.
        const std::size_t begin = std::min<std::size_t>(code.size(), line.offset);
        json_.key("bytes").hex_string(std::span<const std::uint8_t>(code).subspan(begin, end - begin));
        json_.key("length").number(line.length);
        json_.key("mnemonic").string(line.mnemonic);
        json_.key("operands").string(line.operands);
        json_.key("failing").boolean(line.failing);
        json_.end_object();
    }

    void failing_instruction(const std::optional<FailingInstruction>& failing) {
        json_.key("failing_instruction");
        if (!failing) {
            json_.null();
            return;
        }
        json_.begin_object();
        json_.key("address").hex32(failing->failing.address);
        // The location is written before the code is looked at, so it is there even when the
        // record has no code dump.
        location_members(failing->failing);
        optional_hex32(json_.key("lookahead"), failing->lookahead);
        json_.key("code");
        if (!failing->code) {
            json_.null();
        } else {
            const CodeDump& code = *failing->code;
            json_.begin_object();
            json_.key("address").hex32(code.address);
            // This is the number of bytes held in the dump, taken apart from the header's
            // "code_size".
            json_.key("size").number(code.bytes.size());
            json_.key("bytes").hex_string(code.bytes);
            json_.key("marked_address").hex32(code.listing.marked_address);
            json_.key("listing");
            json_.begin_array();
            for (const ListingLine& line : code.listing.lines) listing_line(line, code.bytes);
            json_.end_array();
            json_.end_object();
        }
        json_.end_object();
    }

    void resolved_object(const char* name, const std::optional<ResolvedAddress>& resolved) {
        json_.key(name);
        if (!resolved) {
            json_.null();
            return;
        }
        json_.begin_object();
        json_.key("address").hex32(resolved->address);
        location_members(*resolved);
        json_.end_object();
    }

    // Writes an element of the open frames array, hence no key. The index is the caller's, as this
    // class keeps no count.
    void frame(const Frame& frame, std::size_t index) {
        const FrameEntry& e = frame.entry;
        // A lookahead frame has no arguments to show but carries an ecx value; for the other kinds
        // it is the reverse. The member that does not apply is null.
        const bool lookahead = frame.kind == FrameKind::lookahead;
        json_.begin_object();
        json_.key("index").number(index);
        json_.key("kind").string(frame_kind_name(frame.kind));
        json_.key("frame_pointer").hex32(e.frame_pointer);
        json_.key("address").hex32(e.return_address);
        json_.key("args");
        if (lookahead) {
            json_.null();
        } else {
            json_.begin_array(JsonWriter::Layout::line);
            json_.hex32(e.arg1);
            json_.hex32(e.arg2);
            json_.hex32(e.arg3);
            json_.end_array();
        }
        optional_hex32(json_.key("ecx"), lookahead ? std::optional<std::uint32_t>(frame.ecx) : std::nullopt);
        // The optional holds the reason a frame is invalid, so an empty one means the frame is
        // valid.
        json_.key("valid").boolean(!frame.invalid);
        json_.key("invalid_reason");
        if (frame.invalid) {
            json_.string(invalid_frame_name(*frame.invalid));
        } else {
            json_.null();
        }
        // The two nulls stand in for what location_members() would write, so an unresolved frame
        // keeps the same keys as a resolved one.
        if (frame.resolved) {
            location_members(*frame.resolved);
        } else {
            json_.key("location").null();
            json_.key("alternative").null();
        }
        resolved_object("handler_arg", frame.handler_arg);
        json_.end_object();
    }

    void likely_cause(const std::optional<LikelyCause>& cause) {
        json_.key("likely_cause");
        if (!cause) {
            json_.null();
            return;
        }
        json_.begin_object(JsonWriter::Layout::line);
        json_.key("kind").string(cause_kind_name(cause->kind));
        json_.key("certainty").string(certainty_name(cause->certainty));
        json_.key("evidence").string(evidence_name(cause->evidence));
        json_.key("address").hex32(cause->address);
        // The register and its value are each null when the cause does not rest on a base
        // register.
        optional_string(json_.key("register"), cause->base_register);
        optional_hex32(json_.key("register_value"), cause->base_value);
        json_.end_object();
    }

    void scan(const std::optional<StackScan>& scan) {
        json_.key("scan");
        if (!scan) {
            json_.null();
            return;
        }
        json_.begin_object();
        json_.key("bound").number(scan->bound);
        json_.key("address").hex32(scan->address);
        json_.key("bytes_scanned").number(scan->bytes_scanned);
        json_.key("read_whole").boolean(scan->read_whole);
        json_.key("words");
        json_.begin_array();
        for (const ScannedWord& word : scan->words) {
            json_.begin_object();
            json_.key("stack_address").hex32(word.stack_address);
            json_.key("address").hex32(word.resolved.address);
            // Each word shows where it lay on the stack and what its value resolves to, in the
            // same two members as a frame.
            location_members(word.resolved);
            json_.end_object();
        }
        json_.end_array();
        // Tells the reader that the array may be incomplete: words not listed above are only
        // counted here.
        json_.key("words_left_out").number(scan->words_left_out);
        json_.end_object();
    }

private:
    // Both refer to members of the JsonReport that makes the writer, so a RecordWriter must not
    // outlive it.
    JsonWriter& json_;
    const JsonRunInfo& info_;
};

}  // namespace

// The body reads info_ and not info, which has been moved from. The root object and the records
// array are left open at the end for the records to follow; finish() closes them.
JsonReport::JsonReport(OutputStream& out, JsonRunInfo info) : out_(out), json_(out), info_(std::move(info)) {
    json_.begin_object();
    json_.key("schema_version").string(JSON_SCHEMA_VERSION);
    json_.key("tool");
    json_.begin_object();
    json_.key("name").string("qmxtrap");
    json_.key("version").string(info_.tool_version);
    json_.end_object();
    json_.key("input");
    json_.begin_object();
    json_.key("path").string(info_.input_path);
    if (info_.input_size) {
        json_.key("size").number(*info_.input_size);
    } else {
        json_.key("size").null();
    }
    json_.key("module_list_every_record").boolean(info_.module_list_every_record);
    json_.end_object();
    json_.key("mode").string(info_.version_mode ? "version" : "full");
    json_.key("symbol_directory").string(info_.symbol_directory);
    json_.key("dump_utc_offset");
    json_.begin_object();
    json_.key("text").string(utc_offset_text(info_.utc_offset_seconds));
    // Offsets west of UTC are negative, so the signed form is needed.
    json_.key("seconds").signed_number(info_.utc_offset_seconds);
    json_.key("source").string(info_.utc_offset_from_option ? "option" : "machine");
    json_.end_object();
    json_.key("records");
    json_.begin_array();
}

// Leaves the record's object open, and the frames array too when there is a call chain;
// end_frames() and end_record() close them.
void JsonReport::begin_record(const RecordModel& record) {
    RecordWriter writer(json_, info_);
    json_.begin_object();
    writer.header_members(record);
    writer.exception(record.exception);
    writer.registers(record.context);
    if (record.context_from_record) {
        json_.key("context_from_record").number(*record.context_from_record);
    } else {
        json_.key("context_from_record").null();
    }
    writer.modules(record.modules);
    writer.failing_instruction(record.failing_instruction);
    json_.key("frames");
    // A record without a call chain gets null, while a chain with no frames gets an empty array.
    // The flag tells end_frames() whether there is an array to close.
    frames_open_ = record.call_chain.has_value();
    frame_index_ = 0;
    // The index and the list of invalid frames belong to one record, so they start afresh here.
    invalid_frames_.clear();
    if (frames_open_) {
        json_.begin_array();
    } else {
        json_.null();
    }
}

void JsonReport::frame(const Frame& frame) {
    // Invalid frames take an index as well, so the index is the position in the array.
    RecordWriter(json_, info_).frame(frame, frame_index_++);
    // The messages come after the frames in the document, so the frame pointer is kept until
    // end_record() can write its message.
    if (frame.invalid) invalid_frames_.add(frame.entry.frame_pointer);
}

// The thread signature comes after the frames, of which the analysis makes
// it as they pass.
void JsonReport::end_frames(const RecordModel& record) {
    // The classification is known once the frames have passed.
    if (record.classification) {
        // Only the index and the classification are taken from the record, so finish() can write
        // them at the end of the document after the record has gone by.
        failing_.offer(record, [](const RecordModel& offered) {
            return FailingClassification{offered.index, *offered.classification};
        });
    }
    RecordWriter writer(json_, info_);
    // Without a call chain null was written instead of an array, and closing one here would
    // unbalance the document.
    if (frames_open_) json_.end_array();
    frames_open_ = false;
    writer.likely_cause(record.likely_cause);
    json_.key("thread_signature");
    signature_object(json_, record.thread_signature);
    writer.scan(record.scan);
    json_.key("stack");
    // Nothing was opened in this case, and end_record() makes the same test before it closes the
    // stack object. The record must therefore have the same answer in both calls.
    if (!record.stack) {
        json_.null();
        return;
    }
    json_.begin_object();
    json_.key("address").hex32(record.stack->address);
    json_.key("word_count").number(record.stack->word_count);
    // Separates a stack left out by choice from one that is missing: the first has an object with
    // "omitted" true and "hex" null, the second is null altogether.
    json_.key("omitted").boolean(!info_.stack_hex);
    json_.key("hex");
    if (info_.stack_hex) {
        // The string stays open for stack_piece() to append to, so that the stack need not be held
        // in memory as a whole. No other value may be written until end_record() closes it.
        json_.begin_hex_string();
        stack_open_ = true;
    } else {
        json_.null();
    }
}

void JsonReport::stack_piece(std::span<const std::uint8_t> bytes) {
    // Pieces are dropped when the hex form was not asked for or the record has no stack, so the
    // caller may pass them regardless.
    if (stack_open_) json_.hex_bytes(bytes);
}

void JsonReport::end_record(const RecordModel& record, bool stack_whole) {
    if (record.stack) {
        // The object is open whenever there is a stack, but the string only when the hex form was
        // asked for, so the two are closed under different conditions.
        if (stack_open_) json_.end_hex_string();
        stack_open_ = false;
        json_.end_object();
    }
    json_.key("cut_short");
    // An element named by the record comes first; only without one does an incomplete stack count
    // as the place where the record was cut short.
    if (record.cut_short) {
        json_.string(record_element_name(*record.cut_short));
    } else if (!stack_whole) {
        json_.string(record_element_name(RecordElement::stack_dump));
    } else {
        json_.null();
    }
    json_.key("messages");
    json_.begin_array();
    // The messages keep the order of the record's parts: those of the module list, then those of
    // invalid frames, then those of the record's end.
    for (const std::string& line : module_list_lines(record)) json_.string(without_line_end(line));
    // Messages that cannot be given whole make the document a write failure.
    if (!invalid_frames_.for_each([this](std::uint32_t frame_pointer) {
            json_.string(without_line_end(invalid_entry_pair(frame_pointer).standard_output));
        })) {
        // The failure is marked on the output stream, and the document is still carried to its end
        // so that its arrays and objects close.
        out_.mark_failed(invalid_frames_.error());
    }
    invalid_frames_.clear();
    for (const std::string& line : record_end_lines(record, stack_whole)) json_.string(without_line_end(line));
    json_.end_array();
    json_.end_object();
}

// Call once, after the last end_record(), since the first step closes the records array. The
// verdicts on the whole document stand after the records because they depend on all that went
// before.
void JsonReport::finish(const ReportEnd& end, const std::vector<std::string>& end_messages,
                        const std::optional<CrashSignature>& signature) {
    json_.end_array();
    json_.key("end");
    json_.begin_object();
    json_.key("reason").string(end_reason_name(end.reason));
    json_.key("exit_status").number(static_cast<std::uint64_t>(end.exit_status));
    json_.key("records").number(end.records);
    // Null here means that no count was given, which is not the same as a count of 0.
    if (end.trailing_bytes) {
        json_.key("trailing_bytes").number(*end.trailing_bytes);
    } else {
        json_.key("trailing_bytes").null();
    }
    json_.key("messages");
    json_.begin_array();
    for (const std::string& line : end_messages) json_.string(without_line_end(line));
    json_.end_array();
    json_.end_object();
    json_.key("signature");
    signature_object(json_, signature);
    json_.key("classification");
    // Picks among the classifications offered by end_frames() over the whole run.
    classification_object(json_, failing_.chosen());
    json_.key("known_issue");
    // Takes the same signature as the member above, so the known issue always belongs to the
    // signature shown.
    known_issue_object(json_, signature);
    // Closes the root object opened in the constructor; nothing can be added to the document after
    // this.
    json_.end_object();
    json_.end_document();
}

}  // namespace qmx
