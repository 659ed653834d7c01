// One trap record as the analysis found it: plain values, filled in by one
// analysis pass (src/analysis/), read by the views (the text report in
// src/report/, the JSON report in src/json/). Nothing here reads a file or
// writes a stream, except that the stack words are a view of bytes that may
// still lie in the trap file or a spool file.
//
// Every section that the record was cut short before, or that its header
// says is absent, is left empty (std::nullopt); `cut_short` says where the
// file ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/classification.h"
#include "platform/win_types.h"
#include "symbols/module_table.h"
#include "symbols/symbol_loader.h"
#include "trapfile/layouts.h"
#include "trapfile/stack_words.h"

namespace qmx {

// The elements of a record, in file order, as places where it can be cut.
enum class RecordElement { exception_record, context_record, module_entry, code_dump, frame_list, stack_dump };

// A symbol that a LocationText or an AlternativeText names.
struct NamedSymbol {
    std::string text;  // the LocationText or AlternativeText, all its bytes
    std::size_t slot = 0;
    std::string module;  // the slot's module name
    std::string symbol;  // the symbol's name, all its bytes
    std::string group;
    // LocationText: how far the address lies past the symbol; AlternativeText:
    // how far below it.
    std::uint32_t distance = 0;
};

// An address of the failing process with the symbols that name it.
struct ResolvedAddress {
    std::uint32_t address = 0;
    std::optional<NamedSymbol> location;     // none: an empty LocationText
    std::optional<NamedSymbol> alternative;  // none: no AlternativeText
};

// The executable, in a record that carries the module list.
struct ExecutableModule {
    std::string path;       // exe_path
    std::string base_name;  // the name its symbol file was asked for under
    SymbolLoadResult load;
    bool relocated = false;  // EXE_SLOT holds an image and was relocated
    std::uint32_t base = 0;
    std::uint32_t last_symbol_address = 0;
};

// The time stamps of a module that was found, compared to the minute in
// local time.
struct DateCheck {
    FILETIME dbg_time;     // the slot's, zero when it holds no image
    SYSTEMTIME dbg_local;  // all zero when it cannot be shown as a date
    SYSTEMTIME trap_local;
    bool match = false;
};

// One ModuleEntry. In a record without the module list only `entry` and
// `row` are filled in.
struct ModuleLine {
    ModuleEntry entry;
    std::optional<ModuleRow> row;          // none for a module_index outside the table
    std::optional<SymbolLoadResult> load;  // a listed entry of a known row
    bool relocated = false;                // the slot holds an image and was relocated
    std::uint32_t base = 0;                // as the slot holds them after this entry
    std::uint32_t last_symbol_address = 0;
    std::optional<DateCheck> date_check;  // a listed entry that was found
};

struct ModuleList {
    bool listed = false;  // the module lines are written (the first record, or every one of a .TRP file)
    std::optional<ExecutableModule> executable;  // when listed
    std::vector<ModuleLine> entries;             // every entry read, in file order
};

// One line of the code listing.
struct ListingLine {
    std::uint32_t address = 0;
    std::uint32_t offset = 0;  // of its first byte in the code dump
    std::uint8_t length = 0;   // as decoded; may reach past the dump
    std::string mnemonic;
    std::string operands;
    bool failing = false;  // the line marked " <<<<"
};

struct CodeListing {
    std::uint32_t marked_address = 0;  // the context's Eip, which the listing marks
    bool decoded = false;              // false when that address lies beyond the byte after the dump
    std::vector<ListingLine> lines;
};

struct CodeDump {
    std::uint32_t address = 0;  // code_address
    std::vector<std::uint8_t> bytes;
    CodeListing listing;
};

struct FailingInstruction {
    ResolvedAddress failing;  // failing_address
    // The first stack word, when the look-ahead was made (LocationText in the
    // exception handler, no AlternativeText); 0 gives no extra frame.
    std::optional<std::uint32_t> lookahead;
    std::optional<CodeDump> code;  // none when the code dump is cut short
};

enum class FrameKind {
    lookahead,  // the extra first line: the look-ahead's word, with the context's Ecx
    entry,      // a FrameEntry
};

enum class InvalidFrame { misaligned, not_above_previous };

// The kind of access of an access violation (ExceptionInformation[0]).
enum class AccessKind { read, write, execute, unknown };

struct Frame {
    FrameKind kind = FrameKind::entry;
    FrameEntry entry;                            // for the look-ahead frame: return_address only
    std::uint32_t ecx = 0;                       // the look-ahead frame's third column
    std::optional<InvalidFrame> invalid;         // none: a valid entry
    std::optional<ResolvedAddress> resolved;     // return_address, for valid entries and the look-ahead
    std::optional<ResolvedAddress> handler_arg;  // arg3, for a frame in the exception handler
};

// The frames themselves are not kept: the analysis hands them to the views
// one at a time as it reads them (model/record_view.h), the look-ahead frame
// first, so that a list of any length takes no more memory than one frame.
struct CallChain {
    std::uint64_t frame_count = 0;  // handed on so far, the look-ahead frame included
    // A list cut short: the frame_pointer of the last whole entry, which the
    // cut is reported with; none when the cut came before any whole entry.
    bool cut = false;
    std::optional<std::uint32_t> cut_after_frame_pointer;
};

struct StackDump {
    std::uint32_t address = 0;  // the context's Esp at the first word
    std::uint32_t word_count = 0;
    StackWords words;
};

// What the failing instruction, the exception and the registers suggest as
// the cause of the fault; data for tools and the brief summary, never part of
// the text report.
enum class CauseKind {
    null_pointer,    // an access below 64 KiB
    execute_fault,   // the instruction fetch itself faulted outside every module
    stack_overflow,  // the stack-overflow exception, or an access just below Esp
};
enum class Certainty { certain, likely, possible };
// What the cause was told from.
enum class CauseEvidence {
    exception_code,              // the stack-overflow exception code
    access_below_stack_pointer,  // the access address lies within 4 KiB below Esp
    operand_and_access_address,  // the decoded operand and the exception's access address agree
    access_address,              // the exception's access address alone
    fetch_at_eip,                // an access violation at Eip itself, Eip outside every module
    instruction_exception,       // an illegal or privileged instruction outside every module
};

struct LikelyCause {
    CauseKind kind = CauseKind::null_pointer;
    Certainty certainty = Certainty::possible;
    CauseEvidence evidence = CauseEvidence::exception_code;
    // The address concerned: the access's for a null pointer or an access
    // below Esp, Eip for an execute fault, Esp for the stack-overflow code.
    std::uint32_t address = 0;
    // A null-pointer access through a base register: its name ("ecx") and value.
    std::optional<std::string> base_register;
    std::optional<std::uint32_t> base_value;
};

// A stack word that names a symbol: possibly a return address, found by
// scanning the stack rather than by the frame chain.
struct ScannedWord {
    std::uint32_t stack_address = 0;
    ResolvedAddress resolved;  // resolved.address is the word; location is always there
};

struct StackScan {
    std::uint64_t bound = 0;           // the bytes asked for (--scan=BYTES)
    std::uint32_t address = 0;         // of the first word (the dump's first, at Esp)
    std::uint64_t bytes_scanned = 0;   // whole words within the bound and the dump
    bool read_whole = true;            // false when the stack could not be read back
    std::vector<ScannedWord> words;    // in stack order, at most MAX_SCANNED_WORDS
    std::uint64_t words_left_out = 0;  // that name a symbol beyond MAX_SCANNED_WORDS
};

// What a known issue (signature/known_issues.h) says of a crash.
struct KnownIssueMatch {
    std::string reference;
    std::optional<std::string> note;
    std::optional<std::uint16_t> fixed_in;
    bool regressed = false;  // the crash's release is at or after fixed_in
};

// The crash signature of one record (one thread); see
// analysis/thread_signature.h for how it is made.
struct CrashSignature {
    std::string signature;
    std::string signature_id;
    std::string detail_id;
    std::string proto_signature;
    std::string rules_id;
    std::string tag;
    std::vector<std::string> frames;  // the frames the walk kept, in signature order
    std::size_t record = 0;           // the index of the record it was made from
    // The known issue the signature matches (the rules' known issues), for
    // the record's release.
    std::optional<KnownIssueMatch> known;
};

struct RecordModel {
    std::size_t index = 0;      // 0 for the first record of the file
    std::uint64_t offset = 0;   // of its header in the trap file
    bool version_mode = false;  // read for the version report: no symbols, nothing after the modules
    TrapHeader header;
    std::optional<EXCEPTION_RECORD> exception;  // read in this record
    std::optional<CONTEXT> context;             // read in this record
    // The record whose context record the listing and the stack dump use
    // (records without one carry the last one over); none before any.
    std::optional<std::size_t> context_from_record;
    std::optional<ModuleList> modules;
    // The record's own Eip (a context record of its own with the control
    // group), resolved with the symbols as they stand after the module list.
    std::optional<ResolvedAddress> eip;
    std::optional<FailingInstruction> failing_instruction;  // records with TRAP_HAS_CODE
    std::optional<CallChain> call_chain;
    std::optional<StackDump> stack;
    // Records with an exception record; none when nothing points to a cause.
    std::optional<LikelyCause> likely_cause;
    // The severity of the record's fault; none only in version mode.
    std::optional<Classification> classification;
    // Only when the analysis was asked to scan (--scan) and the stack dump is there.
    std::optional<StackScan> scan;
    // When the analysis was given signature rules, in the full report: made
    // from the record's Eip and its frames as they were read.
    std::optional<CrashSignature> thread_signature;
    std::optional<RecordElement> cut_short;
};

}  // namespace qmx
