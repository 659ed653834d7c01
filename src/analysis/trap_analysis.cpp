#include "analysis/trap_analysis.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "analysis/call_chain_analysis.h"
#include "analysis/module_list_analysis.h"
#include "analysis/record_rules.h"
#include "analysis/stack_scan.h"

namespace qmx {

TrapAnalysis::TrapAnalysis(TrapReader& trap, AnalysisSettings settings)
    : trap_(trap),
      settings_(std::move(settings)),
      symbols_(
          modules_, settings_.symbol_directory,
          settings_.symbol_images != nullptr ? *settings_.symbol_images : file_image_source(settings_.symbol_reading),
          settings_.symbol_threads,
          settings_.symbol_files != nullptr ? *settings_.symbol_files : directory_symbol_files(),
          settings_.symbol_listings) {
    symbols_.use_stores(settings_.symbol_stores, settings_.store_message);
}

bool TrapAnalysis::begin_record(RecordModel& record) {
    if (ended_) return false;
    record.index = records_read_;
    record.offset = trap_.position();
    if (!trap_.read_trap_header(record.header)) {
        ended_ = true;
        trailing_bytes_ = trap_.bytes_of_last_short_read();
        return false;
    }
    ++records_read_;
    return true;
}

std::optional<PresentedRecord> TrapAnalysis::present_next_record(std::span<RecordView* const> views,
                                                                 const std::function<bool()>& stop) {
    PresentedRecord presented;
    RecordModel& record = presented.record;
    if (!begin_record(record)) return std::nullopt;
    ThreadSignatureBuilder signature;
    bool to_frames = read_up_to_frames(record);
    if (record.eip) signature.add_address(*record.eip);
    if (to_frames && trap_.spool_error() != 0) {
        // The look-ahead could not keep what it read: no fault of the input,
        // the record ends here and the run with it.
        presented.stopped = true;
        to_frames = false;
    }
    if (to_frames) {
        record.call_chain.emplace();
        present_start(record, views);
        presented.stopped = !read_call_chain(record, views, signature, stop);
        if (!record.cut_short && !presented.stopped) read_stack_dump(record);
        if (trap_.spool_error() != 0) {
            // The stack could not be spooled: not a stack cut short.
            record.cut_short.reset();
            record.stack.reset();
            presented.stopped = true;
        }
    }
    add_findings(record);
    if (settings_.signature_rules != nullptr)
        record.thread_signature = signature.finish(record, *settings_.signature_rules);
    presented.stack_whole = to_frames ? present_rest(record, views) : present_record(record, views);
    if (record.cut_short || presented.stopped) ended_ = true;
    return presented;
}

bool TrapAnalysis::scan_reads(std::uint32_t word) const { return scanned_word(modules_, symbols_, word).has_value(); }

std::optional<RecordModel> TrapAnalysis::next_record() {
    std::optional<PresentedRecord> presented = present_next_record({});
    if (!presented) return std::nullopt;
    return std::move(presented->record);
}

std::optional<RecordModel> TrapAnalysis::version_record() {
    RecordModel record;
    if (!begin_record(record)) return std::nullopt;
    ended_ = true;
    record.version_mode = true;
    if (!read_exception(record) || !read_context(record)) return record;
    ModuleList& list = record.modules.emplace();
    for (unsigned i = 0; i < record.header.module_count; ++i) {
        ModuleEntry entry;
        if (!trap_.read_module_entry(entry)) {
            record.cut_short = RecordElement::module_entry;
            break;
        }
        list.entries.push_back(analyse_module_entry(symbols_, entry, false, settings_.utc_bias_seconds));
    }
    return record;
}

// The elements in file order up to the frame list, and the look-ahead past
// it; each one cut short ends the record. False when the record ends before
// its frame list.
bool TrapAnalysis::read_up_to_frames(RecordModel& record) {
    if (!read_exception(record) || !read_context(record)) return false;
    if (!read_module_list(record)) return false;
    module_ranges_ = module_ranges(*record.modules, module_ranges_);
    if (record.context && has_control_group(record.context->ContextFlags)) {
        record.eip = resolve(modules_, record.context->Eip, &symbols_);
    }
    // Of a file whose name does not end in ".TRP" only the first record
    // carries the module lines.
    if (!settings_.module_list_every_record) module_list_done_ = true;
    if (record.header.has(TRAP_HAS_CODE) && !read_failing_instruction(record)) return false;
    add_lookahead(record);
    return true;
}

bool TrapAnalysis::read_exception(RecordModel& record) {
    if (!record.header.has(TRAP_HAS_EXCEPTION)) return true;
    EXCEPTION_RECORD exception;
    if (!trap_.read_exception_record(exception)) {
        record.cut_short = RecordElement::exception_record;
        return false;
    }
    record.exception = exception;
    return true;
}

bool TrapAnalysis::read_context(RecordModel& record) {
    if (record.header.has(TRAP_HAS_CONTEXT)) {
        CONTEXT context;
        if (!trap_.read_context_record(context)) {
            record.cut_short = RecordElement::context_record;
            return false;
        }
        record.context = context;
        if (!record.version_mode) {
            context_ = context;
            context_record_ = record.index;
            if (has_control_group(context.ContextFlags)) failing_address_ = context.Eip;
        }
    }
    record.context_from_record = context_record_;
    return true;
}

// Every entry is read, also in records whose list is not written, before
// any is analysed, so that the symbol files of a listed list are loaded
// together; a list cut short is analysed as far as its entries were read.
bool TrapAnalysis::read_module_list(RecordModel& record) {
    std::vector<ModuleEntry> entries;
    entries.reserve(std::min<std::size_t>(record.header.module_count, MODULE_ROW_COUNT + 1));  // more as they are read
    bool whole = true;
    for (unsigned i = 0; i < record.header.module_count; ++i) {
        ModuleEntry entry;
        if (!trap_.read_module_entry(entry)) {
            whole = false;
            break;
        }
        entries.push_back(entry);
    }
    record.modules = analyse_module_list(symbols_, field_text(record.header.exe_path), entries, !module_list_done_,
                                         settings_.utc_bias_seconds, record.header.release);
    if (!whole) record.cut_short = RecordElement::module_entry;
    return whole;
}

bool TrapAnalysis::read_failing_instruction(RecordModel& record) {
    FailingInstruction& failing = record.failing_instruction.emplace();
    failing.failing = resolve(modules_, failing_address_, &symbols_);
    std::vector<std::uint8_t> bytes;
    if (!trap_.read_code_dump(record.header.code_size, bytes)) {
        record.cut_short = RecordElement::code_dump;
        return false;
    }
    CodeDump& code = failing.code.emplace();
    code.address = record.header.code_address;
    code.listing = build_code_listing(context_.Eip, code.address, bytes, settings_.decode);
    code.bytes = std::move(bytes);
    return true;
}

// The look-ahead of the failing instruction: past the frame list, the
// StackDump's word_count and then the next 4 bytes, whatever word_count says
// (the first stack word, or with a word_count of 0 whatever follows the
// StackDump); 0 when the file ends before. The reader comes back to the frame
// list, which is read again as the frames are handed on.
std::uint32_t TrapAnalysis::first_stack_word() {
    trap_.mark();
    std::uint32_t word = 0;
    FrameEntry entry;
    FrameRead read = FrameRead::entry;
    while (read == FrameRead::entry) read = trap_.read_frame_entry(entry);
    std::uint32_t word_count = 0;
    if (read == FrameRead::end_of_list && trap_.read_word_count(word_count)) word = trap_.peek_u32().value_or(0);
    if (!trap_.rewind()) return 0;
    return word;
}

void TrapAnalysis::add_lookahead(RecordModel& record) {
    if (!record.failing_instruction || !wants_lookahead(record.failing_instruction->failing)) return;
    record.failing_instruction->lookahead = first_stack_word();
}

// Every frame goes to the signature and the views as it is read; none is
// kept. False when `stop` ended the list.
bool TrapAnalysis::read_call_chain(RecordModel& record, std::span<RecordView* const> views,
                                   ThreadSignatureBuilder& signature, const std::function<bool()>& stop) {
    CallChain& chain = *record.call_chain;
    const auto hand_on = [&](const Frame& frame) {
        ++chain.frame_count;
        signature.add_frame(frame);
        present_frame(frame, views);
    };
    if (record.failing_instruction && record.failing_instruction->lookahead.value_or(0) != 0) {
        hand_on(lookahead_frame(modules_, *record.failing_instruction->lookahead, context_.Ecx, &symbols_));
    }
    FrameListReader list(trap_, modules_, &symbols_);
    Frame frame;
    for (;;) {
        if (stop && stop()) return false;
        switch (list.next(frame)) {
            case FrameListReader::Step::frame:
                hand_on(frame);
                continue;
            case FrameListReader::Step::end_of_list:
                return true;
            case FrameListReader::Step::cut:
                chain.cut = true;
                chain.cut_after_frame_pointer = list.cut_after_frame_pointer();
                record.cut_short = RecordElement::frame_list;
                return true;
        }
    }
}

void TrapAnalysis::read_stack_dump(RecordModel& record) {
    std::uint32_t word_count = 0;
    if (!trap_.read_word_count(word_count)) {
        record.cut_short = RecordElement::stack_dump;
        return;
    }
    StackWords words;
    if (!trap_.read_stack_words(word_count, words)) {
        record.cut_short = RecordElement::stack_dump;
        return;
    }
    StackDump& stack = record.stack.emplace();
    stack.address = context_.Esp;
    stack.word_count = word_count;
    stack.words = std::move(words);
    // The dump runs from the context's Esp, which it leaves just past its
    // last word for a later record without a context record.
    context_.Esp += static_cast<std::uint32_t>(4ull * word_count);
}

// What the record's elements point to beyond what the report shows: the
// likely cause of its exception, the severity of its fault and, when asked
// for, the stack scan.
void TrapAnalysis::add_findings(RecordModel& record) {
    // The instruction at the record's own Eip, decoded once for both.
    std::optional<MemoryOperandResult> operands;
    if (record.context && has_control_group(record.context->ContextFlags) && record.failing_instruction &&
        record.failing_instruction->code) {
        operands = operands_at(record.context->Eip, *record.failing_instruction->code);
    }
    if (record.exception) {
        FaultFacts facts;
        facts.exception = record.exception;
        facts.registers = record.context;
        facts.operands = operands;
        facts.modules = module_ranges_;
        record.likely_cause = find_likely_cause(facts);
    }
    record.classification = classify(severity_facts(record, operands, settings_.near_null_bound));
    if (settings_.scan_bytes && record.stack) {
        record.scan = scan_stack(*record.stack, *settings_.scan_bytes, modules_, symbols_);
    }
}

}  // namespace qmx
