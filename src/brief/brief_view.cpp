/*
 * Collects facts about a trap file's records as they are presented and writes them as a short text
 * summary at the end. For each record, begin_record offers it as a candidate for the failing one,
 * frame adds its chain lines, end_frames adds scan, cause and severity, and end_record notes a
 * cut. filling_ links these calls: it points at the kept part of the current record, or is null
 * when that record is not kept. finish must come last, since it needs the chosen record, the total
 * count and the way the run ended. The free functions above the class each turn one piece of the
 * model into text.
 */
#include "brief/brief_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "analysis/exception_facts.h"
#include "analysis/likely_cause.h"
#include "analysis/record_rules.h"
#include "analysis/severity_rules.h"
#include "analysis/thread_signature.h"
#include "model/value_names.h"
#include "signature/known_issues.h"
#include "trapfile/release_text.h"

namespace qmx {

namespace {

// The text column. "Signature" (9 characters) gets two spaces, "Record 0" (8) gets three.
constexpr std::size_t LABEL_WIDTH = 11;
// Bounds the Modules line, which is one line however many modules have problems; module_problems
// gives the rest as a count.
constexpr std::size_t MODULE_PROBLEMS_SHOWN = 6;

std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The label of a line, padded to the text column; "" continues the line above.
std::string labelled(std::string_view label, std::string_view text) {
    // The label is widened to at least one character beyond its own length, so that a long one
    // never runs into the text: "Record 1234" has 11 characters already and is padded to 12.
    std::string line(label);
    line.resize(std::max(LABEL_WIDTH, line.size() + 1), ' ');
    return line + std::string(text);
}

std::string dump_time_text(const SYSTEMTIME& t) {
    // Each field is a 16-bit number of up to five digits, so even nonsense values from a damaged
    // header come to 41 characters and fit. The fields are printed as stored, without a time zone
    // conversion.
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

std::string date_text(const SYSTEMTIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
    return text;
}

// A missing or unknown kind still has to read well before " of <address>", hence the neutral
// "access".
std::string_view access_words(std::optional<AccessKind> kind) {
    if (!kind || *kind == AccessKind::unknown) return "access";
    return access_kind_name(*kind);
}

std::string exception_line(const std::optional<EXCEPTION_RECORD>& exception) {
    if (!exception) return labelled("Exception", "none");
    const EXCEPTION_RECORD& e = *exception;
    // The code always comes first, so an exception without a known name can still be identified.
    // The name and the access address are each added only when there is one; without both, the
    // line is just the code and " at " with the exception's address.
    std::string text = hex8(e.ExceptionCode);
    if (const std::optional<std::string_view> name = exception_name(e.ExceptionCode)) text += " " + std::string(*name);
    if (const std::optional<std::uint32_t> address = access_address(e)) {
        text += ", " + std::string(access_words(access_kind(e))) + " of " + hex8(*address);
    }
    return labelled("Exception", text + " at " + hex8(e.ExceptionAddress));
}

// The instruction the listing marks, as it reads there.
std::optional<std::string> failing_disassembly(const FailingInstruction& failing) {
    // Without a result the caller shows the location alone; this happens when there is no code or
    // when no line of the listing is marked.
    if (!failing.code) return std::nullopt;
    for (const ListingLine& line : failing.code->listing.lines) {
        if (!line.failing) continue;
        std::string text = line.mnemonic;
        if (!line.operands.empty()) text += " " + line.operands;
        return printable_text(text);
    }
    return std::nullopt;
}

std::string failing_line(const RecordModel& record) {
    // The sources go from most to least detailed: the failing instruction with its disassembly,
    // then the bare EIP with a note that there is no code dump, then "none".
    if (record.failing_instruction) {
        std::string text = brief_location(record.failing_instruction->failing);
        if (const std::optional<std::string> disassembly = failing_disassembly(*record.failing_instruction)) {
            text += "  " + *disassembly;
        }
        return labelled("Failing", text);
    }
    if (record.eip) return labelled("Failing", brief_location(*record.eip) + "  (no code dump)");
    return labelled("Failing", "none");
}

// The chain's line of one frame.
std::string chain_line(const Frame& frame, std::uint64_t index) {
    std::string line = std::to_string(index) + " ";
    // The test must match the one in BriefView::frame that sets chain_has_valid_frame, so that a
    // chain of nothing but invalid entries is the one that brings in the stack scan. An entry
    // without a resolved address is shown as invalid too, which also guards the dereference below.
    if (frame.invalid || !frame.resolved) return line + "invalid entry (ebp " + hex8(frame.entry.frame_pointer) + ")";
    line += brief_location(*frame.resolved);
    if (frame.kind == FrameKind::lookahead) line += "  (look-ahead)";
    if (frame.handler_arg) line += "  handler arg " + brief_location(*frame.handler_arg);
    return line;
}

std::vector<std::string> scan_lines(const StackScan& scan) {
    std::vector<std::string> lines;
    // This introductory line is added even when no word was found, so the result is never empty;
    // finish takes an empty scan_lines to mean that there is no scan to show.
    lines.push_back("possible return addresses (low trust), " + std::to_string(scan.bytes_scanned) + " bytes from " +
                    hex8(scan.address) + (scan.words.empty() ? ": none" : ""));
    for (const ScannedWord& word : scan.words)
        lines.push_back(hex8(word.stack_address) + " " + brief_location(word.resolved));
    return lines;
}

// To be called only for a load that failed: every outcome other than cannot_open reads as
// "unreadable".
std::string load_problem(const SymbolLoadResult& load) {
    return load.outcome == SymbolLoadResult::Outcome::cannot_open ? "symbol file missing" : "symbol file unreadable";
}

std::optional<std::string> module_problems(const ModuleList& list) {
    std::vector<std::string> problems;
    // The executable is reported only for a failed load; the other tests apply to the entries of
    // the list.
    if (list.executable && list.executable->load.failed()) {
        problems.push_back(printable_text(list.executable->base_name) + " " + load_problem(list.executable->load));
    }
    for (const ModuleLine& line : list.entries) {
        // Without a row there is no module name, so the index stands in for it, and the remaining
        // tests, which need the name, are skipped.
        if (!line.row) {
            problems.push_back("module index " + std::to_string(line.entry.module_index) + " unknown");
            continue;
        }
        const std::string name(line.row->module_name);
        // At most one problem is given per module, the first that applies: no anchor, then a
        // failed load, then a time stamp mismatch.
        if (line.entry.anchor_address == 0) {
            problems.push_back(name + " anchor not found");
        } else if (line.load && line.load->failed()) {
            problems.push_back(name + " " + load_problem(*line.load));
        } else if (line.date_check && !line.date_check->match) {
            problems.push_back(name + " time stamp mismatch (dbg " + date_text(line.date_check->dbg_local) + ", trap " +
                               date_text(line.date_check->trap_local) + ")");
        }
    }
    if (problems.empty()) return std::nullopt;
    std::string text;
    // With 8 problems the line holds the first 6 joined by "; " and ends in "; and 2 more".
    for (std::size_t i = 0; i < std::min(problems.size(), MODULE_PROBLEMS_SHOWN); ++i) {
        text += (i == 0 ? "" : "; ") + problems[i];
    }
    if (problems.size() > MODULE_PROBLEMS_SHOWN) {
        text += "; and " + std::to_string(problems.size() - MODULE_PROBLEMS_SHOWN) + " more";
    }
    return labelled("Modules", text);
}

std::string cause_line(const LikelyCause& cause, const RecordModel& record) {
    std::string text;
    switch (cause.kind) {
        case CauseKind::null_pointer:
            // Without an exception record the kind is empty and access_words gives "access". The
            // register part needs both the name and the value.
            text = "null-pointer " +
                   std::string(access_words(record.exception ? access_kind(*record.exception) : std::nullopt)) +
                   " of " + hex8(cause.address);
            if (cause.base_register && cause.base_value) {
                text += " through " + *cause.base_register + " = " + hex8(*cause.base_value);
            }
            break;
        case CauseKind::stack_overflow:
            // The evidence decides the wording, so that the reader sees what the conclusion rests
            // on: the exception code itself, or an address close below ESP.
            text = cause.evidence == CauseEvidence::exception_code
                       ? "stack overflow: exception code " + hex8(record.exception->ExceptionCode)
                       : "stack overflow: access of " + hex8(cause.address) + " within 4 KiB below ESP";
            break;
        case CauseKind::execute_fault:
            text = cause.evidence == CauseEvidence::fetch_at_eip
                       ? "execute fault: EIP " + hex8(cause.address) + " outside every module"
                       : "execute fault: " + signature_tag(record.exception) + " at EIP " + hex8(cause.address) +
                             " outside every module";
            break;
    }
    return labelled("Cause", text + " (" + std::string(certainty_name(cause.certainty)) + ")");
}

// The line of a record that is not the failing one.
std::string record_line(const RecordModel& record) {
    // Built in end_frames, before it is known whether the stack dump is whole; end_record adds ",
    // cut short" afterwards if it is not.
    std::string text = "record " + std::to_string(record.index) + ": tid " + std::to_string(record.header.tid) + ", " +
                       signature_tag(record.exception);
    if (record.eip) text += ", at " + brief_location(*record.eip);
    if (record.cut_short) text += ", cut short";
    return text;
}

std::string end_words(const ReportEnd& end, const std::optional<RecordElement>& cut) {
    std::string words;
    switch (end.reason) {
        case ReportEnd::Reason::end_of_file:
            words = "complete";
            break;
        case ReportEnd::Reason::cut_short:
            // When no element was recorded for the cut, the stack dump is named.
            words = "cut short in the " + std::string(record_element_words(cut.value_or(RecordElement::stack_dump)));
            break;
        case ReportEnd::Reason::version_mode:
            words = "version information";
            break;
        case ReportEnd::Reason::write_failure:
            words = "report not written whole";
            break;
    }
    // The number in brackets is the exit status, as in "complete (4)".
    words += " (" + std::to_string(end.exit_status) + ")";
    if (end.trailing_bytes && *end.trailing_bytes > 0)
        words += ", " + std::to_string(*end.trailing_bytes) + " trailing bytes";
    return words;
}

// The first `room` of `lines`; when they do not fit, the last one shown
// says how many were left out.
// `count` is the number of lines in all, of which `lines` holds the first
// (at least `room` of them when there are more); `beyond` more were not even
// listed (a scan lists a bounded number of words).
void add_cut(std::vector<std::string>& out, std::string_view label, const std::vector<std::string>& lines,
             std::size_t room, std::uint64_t count, std::uint64_t beyond = 0) {
    // Lines beyond the list force the closing "more" line even when everything listed fits, as
    // long as there is any room at all.
    const bool cut = count > room || (beyond > 0 && room > 0);
    // One line of the room is kept for the "... more" line. With count 30 and room 7, six lines
    // are shown and then "... 24 more". With count 4, room 10 and beyond 3, all four are shown and
    // then "... 3 more".
    const std::size_t shown =
        cut ? static_cast<std::size_t>(std::min<std::uint64_t>(count, room - 1)) : static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < shown; ++i) out.push_back(labelled(i == 0 ? label : "", lines[i]));
    if (cut)
        out.push_back(labelled(shown == 0 ? label : "", "... " + std::to_string(count - shown + beyond) + " more"));
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and
        // would all pass the test for being below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        // C0 and C1 controls (0x80-0x9F: a terminal takes some as escapes),
        // as the JSON report escapes them.
        if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) {
            // Holds the four characters of an escape such as \x0a and the terminating zero.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string brief_location(const ResolvedAddress& resolved) {
    // The address itself is the only thing left to show when no symbol location was found.
    if (!resolved.location) return hex8(resolved.address) + " (no symbols)";
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", resolved.location->distance);
    return printable_text(frame_name(resolved)) + offset;
}

// The stream is kept by reference and written to in finish, so it must outlive the view.
BriefView::BriefView(OutputStream& out, BriefRunInfo info) : out_(out), info_(std::move(info)) {}

// Holds what is known when a record begins. The chain, scan, cause and severity are filled in
// later through filling_.
BriefFailingPart BriefView::failing_part(const RecordModel& record) const {
    BriefFailingPart part;
    part.record = record.index;
    part.release_and_program =
        "release " + release_text(record.header.release) + ", " + printable_text(field_text(record.header.exe_path));
    part.heading_lines.push_back(
        labelled("Record " + std::to_string(record.index), dump_time_text(record.header.dump_time) + "  pid " +
                                                               std::to_string(record.header.pid) + " tid " +
                                                               std::to_string(record.header.tid)));
    part.heading_lines.push_back(exception_line(record.exception));
    part.heading_lines.push_back(failing_line(record));
    part.modules_line = module_problems_;
    return part;
}

void BriefView::add_chain_line(std::string line) {
    // Requires filling_ to be set; both callers check it. Lines past the limit are dropped but
    // still counted, so that finish can say how many frames were left out.
    if (filling_->chain_lines.size() < BRIEF_FAILING_LINES) filling_->chain_lines.push_back(std::move(line));
    ++filling_->chain_line_count;
}

void BriefView::begin_record(const RecordModel& record) {
    ++records_;
    frame_index_ = 0;
    // Must come before the offer, because failing_part copies module_problems_. A record without a
    // listed module list leaves the earlier text in place, while a list without problems clears
    // it.
    if (record.modules && record.modules->listed) module_problems_ = module_problems(*record.modules);
    filling_ = failing_.offer(record, [this](const RecordModel& offered) { return failing_part(offered); });
}

void BriefView::frame(const Frame& frame) {
    // The number shown in the chain counts every frame of the record from 0, invalid ones
    // included.
    const std::uint64_t index = frame_index_++;
    if (filling_ == nullptr) return;
    if (!frame.invalid && frame.resolved) filling_->chain_has_valid_frame = true;
    add_chain_line(chain_line(frame, index));
}

void BriefView::end_frames(const RecordModel& record) {
    if (filling_ != nullptr) {
        BriefFailingPart& part = *filling_;
        if (!record.call_chain) {
            add_chain_line("none (not in the trap file)");
        } else {
            // The note comes before the test for an empty chain, so a list cut before its first
            // frame shows the note and not "none". Either way the chain has at least one line.
            if (record.call_chain->cut) add_chain_line("(the list is cut short)");
            if (part.chain_line_count == 0) add_chain_line("none");
        }
        // The scan is a substitute: one valid frame in the chain is enough to leave it out.
        if (record.scan && !part.chain_has_valid_frame) {
            part.scan_lines = scan_lines(*record.scan);
            part.scan_words_left_out = record.scan->words_left_out;
        }
        if (record.likely_cause) part.cause_line = cause_line(*record.likely_cause, record);
        if (record.classification) {
            const Classification& c = *record.classification;
            part.severity_line = labelled("Severity", std::string(severity_name(c.severity)) + "  " +
                                                          std::string(c.rule) + ": " + printable_text(c.summary));
        }
    }
    filling_ = nullptr;
    // Enough lines for the others, whichever record fails.
    if (record_lines_.size() <= BRIEF_OTHER_RECORDS) record_lines_.emplace_back(record.index, record_line(record));
}

void BriefView::end_record(const RecordModel& record, bool stack_whole) {
    // Overwritten by each record, so finish sees the state of the last one presented.
    cut_ = record.cut_short;
    if (!cut_ && !stack_whole) cut_ = RecordElement::stack_dump;
    // The last stored line belongs to this record only while lines are still being stored, hence
    // the index check. A record with cut_short set is skipped because record_line adds the words
    // itself.
    if (!stack_whole && !record_lines_.empty() && record_lines_.back().first == record.index && !record.cut_short) {
        record_lines_.back().second += ", cut short";
    }
}

void BriefView::finish(const ReportEnd& end, const std::optional<CrashSignature>& signature) {
    // Null when no record was chosen; the summary is then the heading line alone.
    const BriefFailingPart* failing = failing_.chosen() ? &*failing_.chosen() : nullptr;
    std::vector<std::string> lines;
    lines.reserve(BRIEF_MOST_LINES);
    std::string heading = printable_text(info_.input_path) + ": " + std::to_string(records_) +
                          (records_ == 1 ? " record, " : " records, ") + end_words(end, cut_);
    if (failing) heading += ", " + failing->release_and_program;
    lines.push_back(heading);
    if (failing) {
        // The lines of the known issue and the severity come on top of the
        // limit.
        std::optional<std::string> known_line;
        if (signature) {
            lines.push_back(labelled("Signature", printable_text(signature->signature) + "  [" +
                                                      signature->signature_id + ", detail " + signature->detail_id +
                                                      "]"));
            if (signature->known) known_line = labelled("", printable_text(known_issue_text(*signature->known)));
        }
        // The array's size ties these lines to BRIEF_LINES_ON_TOP, which BRIEF_MOST_LINES counts
        // on. Another line outside the limit needs both changed.
        const std::array<const std::optional<std::string>*, BRIEF_LINES_ON_TOP> on_top{&known_line,
                                                                                       &failing->severity_line};
        std::size_t beyond_limit = 0;
        for (const std::optional<std::string>* line : on_top) {
            if (!*line) continue;
            lines.push_back(**line);
            ++beyond_limit;
        }
        lines.insert(lines.end(), failing->heading_lines.begin(), failing->heading_lines.end());
        // Counts the lines that are never cut, less those on top of the limit. With everything
        // present that is the heading, the signature, three record lines, modules and cause: 7,
        // which leaves a room of 13 for chain and scan. Any new fixed line has to be counted here.
        const std::size_t fixed =
            lines.size() - beyond_limit + (failing->modules_line ? 1 : 0) + (failing->cause_line ? 1 : 0);
        const std::size_t room = BRIEF_FAILING_LINES - fixed;
        // The scan reserves at most half of the room, and whatever the chain does not use goes to
        // the scan as well. With room 13 and 10 scan lines, 6 are reserved: a chain of 30 gets 7
        // lines and the scan 6, but a chain of 3 takes 3 and leaves 10, enough for the whole scan.
        const std::size_t scan_room = std::min(failing->scan_lines.size(), room / 2);
        const std::size_t chain_room =
            static_cast<std::size_t>(std::min<std::uint64_t>(failing->chain_line_count, room - scan_room));
        add_cut(lines, "Chain", failing->chain_lines, chain_room, failing->chain_line_count);
        if (!failing->scan_lines.empty()) {
            add_cut(lines, "Scan", failing->scan_lines, room - chain_room, failing->scan_lines.size(),
                    failing->scan_words_left_out);
        }
        if (failing->modules_line) lines.push_back(*failing->modules_line);
        if (failing->cause_line) lines.push_back(*failing->cause_line);

        std::size_t shown = 0;
        for (const auto& [index, line] : record_lines_) {
            // The failing record has its own part above, so its stored line is passed over.
            if (index == failing->record || shown == BRIEF_OTHER_RECORDS) continue;
            lines.push_back(labelled(shown == 0 ? BRIEF_OTHER_RECORDS_LABEL : "", line));
            ++shown;
        }
        // The failing record is not counted among the others: of 15 records, 10 are listed and the
        // line says "and 4 more records". The subtraction cannot wrap, since a chosen record means
        // that records_ is at least 1.
        if (records_ - 1 > shown)
            lines.push_back(labelled("", "and " + std::to_string(records_ - 1 - shown) + " more records"));
    }
    for (const std::string& line : lines) {
        out_.write(line);
        out_.put('\n');
    }
}

}  // namespace qmx
