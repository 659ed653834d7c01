// The analysis pass over one trap file: reads it record by record through the
// trap reader, loads and relocates symbol files, resolves addresses and
// decodes the code listing, and hands back each record as a RecordModel. It
// writes nothing; the views present what it found.
//
// Everything that lives from record to record is held here, for one trap
// file: the module table with its loaded symbol files and the listings of
// the symbol directory, the last context record (whose Esp each stack dump
// advances), the failing address and whether the module list has been given.
// Several analyses (of several trap files) share nothing but the image source
// they may be given (AnalysisSettings::symbol_images).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "analysis/code_listing_decoding.h"
#include "analysis/likely_cause.h"
#include "analysis/severity_rules.h"
#include "analysis/symbol_access.h"
#include "analysis/thread_signature.h"
#include "model/record.h"
#include "model/record_view.h"
#include "signature/signature_rules.h"
#include "symbols/module_table.h"
#include "symbols/symbol_file_locator.h"
#include "symbols/symbol_file_provider.h"
#include "symbols/symbol_image_source.h"
#include "trapfile/trap_reader.h"

namespace qmx {

struct AnalysisSettings {
    std::string symbol_directory;  // ends in a backslash
    // Every record carries the module list (an input named *.TRP); otherwise
    // only the first one.
    bool module_list_every_record = false;
    // Seconds to add to UTC for local time (the bias in force now), for the
    // module list's date check.
    long long utc_bias_seconds = 0;
    InstructionDecoder decode = rtk_decode_instruction;
    // Where the images of the symbol files come from: null for the files
    // themselves, mapped or read by this analysis. Analyses on several
    // threads may share one source (a cache of images), which must be safe
    // for that and outlive them.
    const SymbolImageSource* symbol_images = nullptr;
    // Without a source: whether the files are mapped (a single run) or read
    // into memory (a mode that runs long, where a file replaced in place under
    // a mapping would end the process with SIGBUS).
    ImageReading symbol_reading = ImageReading::map;
    // Threads that load the symbol files of a module list together (1: the
    // analysis's own thread alone). The records are the same for any count.
    unsigned symbol_threads = 1;
    // Where the symbol directory's files are found: null for the file
    // system; else files held elsewhere under its names (a stored trap's, in
    // memory), shared like symbol_images.
    const SymbolFileProvider* symbol_files = nullptr;
    // The listings of the symbol directory kept for the run, when its
    // caller has listed the directory already (through the file system, or
    // through symbol_files when it is given); null: the analysis keeps its
    // own. Used on the analysis's thread alone; must outlive the analysis.
    DirectoryListingCache* symbol_listings = nullptr;
    // Stores of symbol files looked in before the directory (null: none), and
    // where their lines go (standard error); shared like symbol_images.
    const SymbolFileLocator* symbol_stores = nullptr;
    std::function<void(const std::string&)> store_message;
    // Scan the first this many bytes of every stack dump for possible return
    // addresses (--scan); none: no scan.
    std::optional<std::uint64_t> scan_bytes;
    // The near-null bound of the severity rules (--near-null=BYTES).
    std::uint32_t near_null_bound = NEAR_NULL_BOUND;
    // The rules of every record's thread signature (full report only); null:
    // no signature is made. Must outlive the analysis.
    const SignatureRules* signature_rules = nullptr;
};

// A record once the views have had it all: everything but its frames, and
// whether its stack words could be read back whole.
struct PresentedRecord {
    RecordModel record;
    bool stack_whole = true;
    // Ended early, with the analysis: the caller asked to stop (its report
    // can no longer be written), or the trap reader could not spool what it
    // read (its spool_error()); the rest of the record was not read.
    bool stopped = false;
};

class TrapAnalysis {
public:
    TrapAnalysis(TrapReader& trap, AnalysisSettings settings);
    TrapAnalysis(const TrapAnalysis&) = delete;
    TrapAnalysis& operator=(const TrapAnalysis&) = delete;

    // Reads the next record of the full report and hands it to the views
    // while it is read (model/record_view.h): what comes before the frames,
    // then every frame as it is read, then the rest with the stack words in
    // pieces. So a record of any number of frames takes the memory of one.
    // None when no whole header is left, or after a record that was cut short.
    // `stop`, when given, is asked before every frame; once it answers true
    // the record ends there (stopped) and so does the analysis, so that a
    // list without end stops when its report can no longer be written.
    std::optional<PresentedRecord> present_next_record(std::span<RecordView* const> views,
                                                       const std::function<bool()>& stop = {});

    // The same, handed to no view.
    std::optional<RecordModel> next_record();

    // The first record, for the version report: its header, exception and
    // context records (passed over) and module entries, with no symbol file
    // opened and nothing after the entries read. None when the file holds no
    // whole header. The analysis ends with it.
    std::optional<RecordModel> version_record();

    // Once next_record() gave none at the end of the file: the bytes after
    // the last whole record (0 to 299).
    std::size_t trailing_bytes() const { return trailing_bytes_; }
    std::size_t records_read() const { return records_read_; }
    const SymbolAccess& symbols() const { return symbols_; }
    // The module ranges of the last module list worked out, as the likely
    // cause takes them: where the record just read has its code.
    const ModuleRanges& process_module_ranges() const { return module_ranges_; }
    // Whether the analysis, as it stands after the record just read, reads a
    // stack word of this value by its value: the scan (--scan) lists it. The
    // redaction of a trap file keeps such words (trap_redaction.h).
    bool scan_reads(std::uint32_t word) const;

private:
    bool begin_record(RecordModel& record);
    bool read_exception(RecordModel& record);
    bool read_context(RecordModel& record);
    bool read_module_list(RecordModel& record);
    bool read_failing_instruction(RecordModel& record);
    std::uint32_t first_stack_word();
    void add_lookahead(RecordModel& record);
    bool read_call_chain(RecordModel& record, std::span<RecordView* const> views, ThreadSignatureBuilder& signature,
                         const std::function<bool()>& stop);
    void read_stack_dump(RecordModel& record);
    bool read_up_to_frames(RecordModel& record);
    void add_findings(RecordModel& record);

    TrapReader& trap_;
    AnalysisSettings settings_;
    ModuleTable modules_;
    SymbolAccess symbols_;
    bool ended_ = false;
    std::size_t records_read_ = 0;
    std::size_t trailing_bytes_ = 0;

    // Carried from record to record.
    CONTEXT context_;  // the last context record read; Esp advanced by the stack dumps
    std::optional<std::size_t> context_record_;
    std::uint32_t failing_address_ = 0;
    bool module_list_done_ = false;
    ModuleRanges module_ranges_;  // of the last module list worked out
};

}  // namespace qmx
