#include "store_cli/store_analysis.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "analysis/exception_facts.h"
#include "analysis/likely_cause.h"
#include "analysis/severity_rules.h"
#include "batch/file_run.h"
#include "driver/symbol_directory.h"
#include "jobs/job_runner.h"
#include "json/iso_time.h"
#include "model/value_names.h"
#include "model/record_view.h"
#include "platform/file_access.h"
#include "platform/file_closer.h"
#include "platform/output_file_calls.h"
#include "signature/crash_signature.h"
#include "store/sha256.h"
#include "store_cli/stored_symbol_files.h"
#include "symbols/memory_symbol_files.h"
#include "trapfile/header_plausibility.h"
#include "trapfile/layouts.h"
#include "trapfile/release_text.h"

namespace qmx::store {

namespace {

constexpr std::size_t READ_PIECE = 1 << 16;
// A trap file up to this size is kept in memory from its hashing to its
// storing (a few such files per worker at most: add holds its workers back).
constexpr std::uint64_t KEPT_BYTES = 4 << 20;

// Text from a file as the store keeps it: printable ASCII, every other
// byte (control bytes, the Latin-1 bytes of names) as \xNN, so that every
// database takes it as text (PostgreSQL refuses what is not UTF-8) and no
// name breaks a line of the store's answers.
std::string storable_text(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            result += c;
            continue;
        }
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        result += code;
    }
    return result;
}

std::string stamp_text(const SYSTEMTIME& time) {
    if (const std::optional<std::string> iso = iso_calendar_time(time)) return *iso;
    // Fields of no valid time are kept as they stand.
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", static_cast<unsigned>(time.wYear),
                  static_cast<unsigned>(time.wMonth), static_cast<unsigned>(time.wDay),
                  static_cast<unsigned>(time.wHour), static_cast<unsigned>(time.wMinute),
                  static_cast<unsigned>(time.wSecond), static_cast<unsigned>(time.wMilliseconds));
    return text;
}

struct FailingFacts {
    TrapHeader header;
    std::optional<EXCEPTION_RECORD> exception;
    std::optional<LikelyCause> cause;
    std::optional<Classification> classification;
};

// Takes from every record what the store keeps of it: its row, its frames
// (for search) and, for the failing record, the trap's facts.
class StoreFactsView final : public RecordView {
public:
    void begin_record(const RecordModel& record) override {
        position_ = 0;
        record_index_ = record.index;
        if (record.eip) add_frame(*record.eip);
    }
    void frame(const Frame& frame) override {
        if (!frame.invalid && frame.resolved) add_frame(*frame.resolved);
    }
    void end_frames(const RecordModel&) override {}
    void stack_piece(std::span<const std::uint8_t>) override {}
    void end_record(const RecordModel& record, bool stack_whole) override {
        StoredRecord row;
        row.index = static_cast<std::int64_t>(record.index);
        row.release = release_text(record.header.release);
        row.pid = record.header.pid;
        row.tid = record.header.tid;
        if (record.exception) row.exception_code = record.exception->ExceptionCode;
        if (record.thread_signature) row.signature = storable_text(record.thread_signature->signature);
        if (record.cut_short) {
            row.cut_short = std::string(record_element_name(*record.cut_short));
        } else if (!stack_whole) {
            row.cut_short = std::string("stack_dump");
        }
        records_.push_back(std::move(row));
        if (!cut_short_ && record.cut_short) cut_short_ = *record.cut_short;
        note_missing_symbol_files(record);
        note_symbol_slots(record);
        choice_.offer(record, [](const RecordModel& offered) {
            return FailingFacts{offered.header, offered.exception, offered.likely_cause, offered.classification};
        });
    }

    TrapFacts facts(const RunOutcome& outcome, std::optional<long long> utc_offset) {
        TrapFacts facts;
        if (const std::optional<FailingFacts>& failing = choice_.chosen()) {
            const TrapHeader& header = failing->header;
            facts.release = release_text(header.release);
            facts.release_number = header.release;
            facts.program = storable_text(field_text(header.exe_path));
            facts.dump_time = stamp_text(header.dump_time);
            if (utc_offset) {
                facts.dump_utc = iso_utc_time(header.dump_time, *utc_offset);
                facts.utc_offset = *utc_offset;
            }
            facts.pid = header.pid;
            facts.tid = header.tid;
            if (failing->exception) {
                facts.exception_code = failing->exception->ExceptionCode;
                facts.access = access_kind(*failing->exception);
            }
            if (failing->cause) facts.likely_cause = std::string(cause_kind_name(failing->cause->kind));
            if (const std::optional<Classification>& classification = failing->classification) {
                facts.severity_rule = std::string(classification->rule);
                facts.severity = classification->severity;
                facts.severity_certainty = classification->certainty;
                facts.severity_summary = storable_text(classification->summary);
            }
        }
        if (outcome.signature) {
            facts.signature = storable_text(outcome.signature->signature);
            facts.signature_id = outcome.signature->signature_id;
            facts.rules_id = outcome.signature->rules_id;
        }
        facts.damaged = outcome.end == RunEnd::record_cut_short || outcome.end == RunEnd::module_entry_cut_short;
        facts.run_end = facts.damaged ? "cut_short" : "end_of_file";
        facts.record_count = static_cast<std::int64_t>(outcome.report_end.records);
        facts.records = std::move(records_);
        facts.frames = std::move(frames_);
        facts.frame_names = std::move(names_);
        for (auto& [slot, slot_facts] : slots_) facts.symbol_slots.push_back(std::move(slot_facts));
        slots_.clear();
        return facts;
    }

    // Where the trap was cut short, when it was.
    const std::optional<RecordElement>& cut_short() const { return cut_short_; }
    // The modules whose symbol file could not be loaded, by the name it was
    // asked for under.
    std::vector<std::string> without_symbol_files() const { return {missing_.begin(), missing_.end()}; }

private:
    // Each slot's symbol file as the module lists found it: the first
    // listing of the slot says found or missing; another time stamp in any
    // listing makes it other_stamp, with the dates of the first such.
    void note_symbol_slots(const RecordModel& record) {
        if (!record.modules || !record.modules->listed) return;
        if (const std::optional<ExecutableModule>& exe = record.modules->executable) {
            SymbolSlotFacts slot;
            slot.slot = static_cast<std::int64_t>(EXE_SLOT);
            slot.module = storable_text(exe->base_name);
            set_load(slot, exe->load);
            slots_.emplace(slot.slot, std::move(slot));
        }
        for (const ModuleLine& line : record.modules->entries) {
            if (!line.row || !line.load) continue;
            SymbolSlotFacts slot;
            slot.slot = static_cast<std::int64_t>(line.entry.module_index);
            slot.module = storable_text(line.row->module_name);
            slot.trap_stamp = iso_file_time(line.entry.timestamp);
            set_load(slot, *line.load);
            if (slot.state != SymbolFileState::missing && line.date_check) {
                slot.symbol_stamp = iso_file_time(line.date_check->dbg_time);
                if (!line.date_check->match) slot.state = SymbolFileState::other_stamp;
            }
            // A found file's stamps are the trap's own: the store keeps none.
            if (slot.state == SymbolFileState::found) {
                slot.trap_stamp.reset();
                slot.symbol_stamp.reset();
            }
            const auto [found, made] = slots_.emplace(slot.slot, slot);
            if (!made && found->second.state == SymbolFileState::found && slot.state == SymbolFileState::other_stamp) {
                found->second = std::move(slot);
            }
        }
    }
    static void set_load(SymbolSlotFacts& slot, const SymbolLoadResult& load) {
        if (!load.failed()) return;
        slot.state = SymbolFileState::missing;
        switch (load.outcome) {
            case SymbolLoadResult::Outcome::cannot_open:
                slot.reason = load.error_code == ENOENT || load.error_code == ENOTDIR ? MissingReason::no_file
                                                                                      : MissingReason::unreadable;
                break;
            case SymbolLoadResult::Outcome::cannot_read:
                // Too few bytes for a symbol file: a damaged one.
                slot.reason = load.error_code == 0 ? MissingReason::damaged : MissingReason::unreadable;
                break;
            default:
                slot.reason = MissingReason::unreadable;
                break;
        }
    }

    void note_missing_symbol_files(const RecordModel& record) {
        if (!record.modules) return;
        if (record.modules->executable && record.modules->executable->load.failed()) {
            missing_.insert(storable_text(record.modules->executable->base_name));
        }
        for (const ModuleLine& line : record.modules->entries) {
            if (line.row && line.load && line.load->failed()) missing_.insert(storable_text(line.row->module_name));
        }
    }

    void add_frame(const ResolvedAddress& resolved) {
        StoredFrame frame;
        frame.record = static_cast<std::int64_t>(record_index_);
        frame.position = position_++;
        frame.address = resolved.address;
        if (resolved.location) {
            // Each name once a trap: the writer then looks up a name's key
            // once, not once a frame.
            name_key_.assign(resolved.location->module);
            name_key_ += '\0';
            name_key_ += resolved.location->symbol;
            auto found = name_index_.find(name_key_);
            if (found == name_index_.end()) {
                found = name_index_.emplace(name_key_, static_cast<std::uint32_t>(names_.size())).first;
                names_.emplace_back(storable_text(resolved.location->module), storable_text(resolved.location->symbol));
            }
            frame.name = found->second;
            frame.offset = resolved.location->distance;
        }
        frames_.push_back(frame);
    }

    std::vector<StoredRecord> records_;
    std::vector<StoredFrame> frames_;
    std::vector<std::pair<std::string, std::string>> names_;
    std::unordered_map<std::string, std::uint32_t> name_index_;
    std::string name_key_;
    FailingRecordChoice<FailingFacts> choice_;
    std::optional<RecordElement> cut_short_;
    std::set<std::string> missing_;
    std::map<std::int64_t, SymbolSlotFacts> slots_;
    std::int64_t position_ = 0;
    std::size_t record_index_ = 0;
};

// The images as another source makes them, with the paths of the files
// that gave one: the symbol files the run used.
class RecordingImageSource final : public SymbolImageSource {
public:
    explicit RecordingImageSource(const SymbolImageSource& inner) : inner_(inner) {}
    ImageLoad load(const FoundSymbolFile& found) const override {
        ImageLoad result = inner_.load(found);
        if (result.image) {
            const std::lock_guard<std::mutex> lock(mutex_);
            used_.emplace(found.path);
        }
        return result;
    }
    std::vector<std::string> used() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return {used_.begin(), used_.end()};
    }

private:
    const SymbolImageSource& inner_;
    mutable std::mutex mutex_;
    mutable std::set<std::string> used_;
};

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A stored trap up to this size is read back into memory for its run; a
// bigger one into a spool file (removed when it is closed), so that a trap
// of any size can be run again.
constexpr std::uint64_t MEMORY_TRAP_BYTES = std::uint64_t{64} << 20;

// A stored trap's bytes, read back for its run: in memory, or in a spool
// file once they come to more than the bound it is made with
// (MEMORY_TRAP_BYTES unless the caller gives another).
class TrapReadBack {
public:
    explicit TrapReadBack(std::uint64_t memory_bytes) : memory_bytes_(memory_bytes) {}
    // False, with the error, when they cannot be read back whole.
    bool read(CrashStore& store, const StoredTrap& trap, std::string& error);
    // Makes them the run's infile.
    void give_to(RunContext& context) const {
        if (spool_) {
            context.input_stream = spool_.get();
        } else {
            context.input_bytes = std::span<const std::uint8_t>(bytes_);
        }
    }

private:
    // Moves the bytes held so far into a new spool file; false with the
    // error code when it cannot be made or written.
    bool start_spool(int& spool_error);

    const std::uint64_t memory_bytes_;
    std::vector<std::uint8_t> bytes_;
    std::unique_ptr<std::FILE, FileCloser> spool_;
};

bool TrapReadBack::start_spool(int& spool_error) {
    spool_.reset(open_spool_file(spool_error));
    if (!spool_) return false;
    if (!bytes_.empty() && std::fwrite(bytes_.data(), 1, bytes_.size(), spool_.get()) != bytes_.size()) {
        spool_error = errno != 0 ? errno : EIO;
        return false;
    }
    bytes_.clear();
    bytes_.shrink_to_fit();
    return true;
}

bool TrapReadBack::read(CrashStore& store, const StoredTrap& trap, std::string& error) {
    const std::string cannot = store.name() + ": the bytes of trap " + trap.trap_id + " cannot be read back";
    bool whole = true;
    int spool_error = 0;
    bool found = false;
    try {
        if (trap.size <= memory_bytes_) bytes_.reserve(static_cast<std::size_t>(trap.size));
        found = store.read_blob(trap.trap_id, [&](std::span<const std::uint8_t> piece) {
            if (!whole || piece.empty()) return;
            if (!spool_ && piece.size() > memory_bytes_ - bytes_.size() && !start_spool(spool_error)) {
                whole = false;
                return;
            }
            if (spool_) {
                if (std::fwrite(piece.data(), 1, piece.size(), spool_.get()) != piece.size()) {
                    spool_error = errno != 0 ? errno : EIO;
                    whole = false;
                }
                return;
            }
            bytes_.insert(bytes_.end(), piece.begin(), piece.end());
        });
    } catch (const std::bad_alloc&) {
        error = cannot + ": out of memory";
        return false;
    }
    if (found && whole && spool_ && std::fflush(spool_.get()) != 0) {
        spool_error = errno != 0 ? errno : EIO;
        whole = false;
    }
    if (!whole) {
        error = store.name() + ": the bytes of trap " + trap.trap_id + " could not be spooled to a temporary file in " +
                spool_directory() + ": " + error_text(spool_error) + " (set TMPDIR to a directory with room)";
        return false;
    }
    if (!found) {
        error = cannot;
        return false;
    }
    return true;
}

// Runs `line` over a stored trap read back from the store, as the single run
// of its first name with the symbol directory it was added with: the trap's
// bytes as the infile, its stored symbol files (in memory, images from
// `images`) as that directory's files. False (with `error`) when they cannot
// be read back.
bool run_over_stored(CrashStore& store, const StoredTrap& trap, CommandLine& line, RunContext context,
                     StoredSymbolImages& images, RunOutcome& outcome, std::string& error,
                     std::uint64_t memory_bytes = MEMORY_TRAP_BYTES) {
    TrapReadBack bytes(memory_bytes);
    if (!bytes.read(store, trap, error)) return false;
    line.input_path = trap.first_name;
    line.symbol_path = trap.symbol_path;
    MemorySymbolFiles symbol_files(set_up_symbol_directory(line.symbol_path));
    const unsigned threads = context.symbol_threads != 0 ? context.symbol_threads : default_worker_count();
    if (!gather_stored_symbol_files(store, trap, images, threads, symbol_files, error)) return false;
    bytes.give_to(context);
    context.symbol_files = &symbol_files;
    outcome = run_command_line(line, context);
    return true;
}

}  // namespace

SymbolFileHashes::Files SymbolFileHashes::files_of(const std::vector<std::string>& paths) const {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = files_.find(paths); found != files_.end()) return found->second;
    }
    auto files = std::make_shared<std::vector<UsedSymbolFile>>();
    bool whole = true;
    for (const std::string& used : paths) {
        const std::optional<Hash> symbol_hash = of(used);
        if (!symbol_hash) {
            whole = false;
            continue;
        }
        UsedSymbolFile symbol;
        symbol.name = base_name(used);
        symbol.sha = symbol_hash->sha;
        symbol.size = symbol_hash->size;
        symbol.read = [used](const std::function<void(std::span<const std::uint8_t>)>& sink) {
            return read_file_pieces(used, sink);
        };
        files->push_back(std::move(symbol));
    }
    Files made{files, symbol_set_id(*files)};
    // A list with a file that could not be read is made again next time.
    if (!whole) return made;
    const std::lock_guard<std::mutex> lock(mutex_);
    return files_.emplace(paths, std::move(made)).first->second;
}

std::optional<SymbolFileHashes::Hash> SymbolFileHashes::of(const std::string& path) const {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = hashes_.find(path); found != hashes_.end()) return found->second;
    }
    Sha256 hash;
    std::uint64_t size = 0;
    std::optional<Hash> result;
    if (read_file_pieces(path, [&](std::span<const std::uint8_t> bytes) {
            hash.update(bytes);
            size += bytes.size();
        })) {
        result = Hash{hash.hex_digest(), size};
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return hashes_.emplace(path, result).first->second;
}

bool read_file_pieces(const std::string& path, const std::function<void(std::span<const std::uint8_t>)>& sink) {
    // Opened as the batch opens its inputs: a directory is refused, a FIFO
    // without a writer is not waited for.
    int error = 0;
    const std::optional<InputFile> input = open_input_file(path, error, InputWaiting::none);
    if (!input) {
        errno = error;
        return false;
    }
    const std::unique_ptr<std::FILE, FileCloser> file(input->stream);
    std::vector<std::uint8_t> buffer(READ_PIECE);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0) sink(std::span<const std::uint8_t>(buffer.data(), got));
        if (got < buffer.size()) return std::ferror(file.get()) == 0;
    }
}

namespace {

// The brief that the same run writes.
struct BriefWanted {
    std::string& text;
};

// What is analysed: the file at `name`, or bytes in memory named `name`.
struct TrapInput {
    const std::string& name;
    std::optional<std::span<const std::uint8_t>> bytes;
};

AnalysedFile analyse(const AddSettings& settings, const TrapInput& input, const std::string& source,
                     const std::string& added, const BriefWanted* brief) {
    const std::string& path = input.name;
    AnalysedFile result;
    result.path = path;
    // The bytes are hashed here, on the worker's thread, and a small file's
    // kept for the store's writer, which then need not read it again; bytes
    // in memory are there already.
    Sha256 hash;
    std::uint64_t size = 0;
    auto kept = std::make_shared<std::vector<std::uint8_t>>();
    // The first record header's bytes, for its check.
    std::vector<std::uint8_t> head;
    if (input.bytes) {
        hash.update(*input.bytes);
        size = input.bytes->size();
    } else if (!read_file_pieces(path, [&](std::span<const std::uint8_t> bytes) {
                   hash.update(bytes);
                   if (head.size() < TRAP_HEADER_SIZE) {
                       const std::size_t take = std::min(bytes.size(), TRAP_HEADER_SIZE - head.size());
                       head.insert(head.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
                   }
                   size += bytes.size();
                   if (size <= KEPT_BYTES) {
                       kept->insert(kept->end(), bytes.begin(), bytes.end());
                   } else {
                       kept->clear();
                       kept->shrink_to_fit();
                   }
               })) {
        result.reason = "cannot open " + path + ": " + std::strerror(errno);
        return result;
    }
    result.opened = true;
    const std::span<const std::uint8_t> first_bytes = input.bytes ? *input.bytes : std::span<const std::uint8_t>(head);
    if (const std::optional<std::string> problem = first_header_problem(first_bytes)) {
        // No trap file: never analysed, never a trap; kept apart.
        result.refused = true;
        result.reason = path + ": not stored: " +
                        (first_bytes.size() < TRAP_HEADER_SIZE ? *problem : "not a trap file: " + *problem);
        RejectedFile rejected;
        rejected.sha = hash.hex_digest();
        rejected.size = size;
        rejected.name = storable_text(path);
        rejected.source = storable_text(source);
        rejected.reason = *problem;
        rejected.received = added;
        // Its first bytes, from memory when they are there, else read again.
        const std::span<const std::uint8_t> known = input.bytes          ? *input.bytes
                                                    : size <= KEPT_BYTES ? std::span<const std::uint8_t>(*kept)
                                                                         : first_bytes;
        if (known.size() == size || known.size() >= REJECTED_KEPT_BYTES) {
            rejected.kept.assign(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(known.size(), REJECTED_KEPT_BYTES)));
        } else {
            read_file_pieces(path, [&](std::span<const std::uint8_t> bytes) {
                const std::size_t take = std::min(bytes.size(), REJECTED_KEPT_BYTES - rejected.kept.size());
                rejected.kept.insert(rejected.kept.end(), bytes.begin(),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(take));
            });
        }
        result.rejected = std::move(rejected);
        return result;
    }

    CommandLine line = settings.per_file;
    line.input_path = path;
    line.output_path.reset();
    line.json.path.reset();
    line.triage.brief = brief != nullptr;
    line.triage.skip_list.reset();
    line.triage.prefix_list.reset();
    std::string errors, unused;
    OutputStream standard_error(errors);
    OutputStream discarded{OutputStream::Discarding{}};
    OutputStream brief_output(brief != nullptr ? brief->text : unused);
    StoreFactsView facts;
    RecordView* const views[] = {&facts};
    const RecordingImageSource images(settings.symbol_images);
    RunContext context{brief != nullptr ? brief_output : discarded, standard_error};
    context.input_bytes = input.bytes;
    context.now = settings.now;
    context.shipped_rules = &settings.rules;
    context.extra_views = views;
    // Only the store's facts (and the brief) are wanted: no report.
    context.text_report_wanted = false;
    context.signature_wanted = true;
    context.symbol_images = &images;
    context.symbol_threads = settings.symbol_threads;
    context.input_waiting = InputWaiting::none;
    result.outcome = run_command_line(line, context);
    standard_error.flush();
    brief_output.flush();
    result.messages = lines_of(errors);
    if (!result.outcome.input_opened) {
        result.opened = false;
        result.reason = result.messages.empty() ? "cannot open " + path : result.messages.front();
        result.reason = without_program_name(result.reason);
        result.messages.clear();
        return result;
    }
    if (result.outcome.report_end.records == 0) {
        result.refused = true;
        result.reason = path + ": not stored: it holds no whole record header";
        return result;
    }
    TrapToStore trap;
    trap.trap_id = hash.hex_digest();
    trap.size = size;
    trap.name = path;
    trap.source = source;
    trap.added = added;
    trap.symbol_path = settings.per_file.symbol_path;
    trap.facts = facts.facts(result.outcome, settings.per_file.json.dump_utc_offset);
    if (trap.facts.damaged) {
        result.damage = facts.cut_short() ? "cut short in the " + std::string(record_element_words(*facts.cut_short()))
                                          : std::string("cut short");
    }
    result.without_symbol_files = facts.without_symbol_files();
    std::set<std::string> other_stamps;
    for (const SymbolSlotFacts& slot : trap.facts.symbol_slots) {
        if (slot.state == SymbolFileState::other_stamp) other_stamps.insert(slot.module);
    }
    result.with_other_stamps.assign(other_stamps.begin(), other_stamps.end());
    if (input.bytes || size <= KEPT_BYTES) {
        // Packed here, on the worker's thread: the writer only stores them.
        trap.packed = pack_chunks(input.bytes ? *input.bytes : std::span<const std::uint8_t>(*kept));
        trap.read_hashed = true;
    } else {
        trap.read = [path](const std::function<void(std::span<const std::uint8_t>)>& sink) {
            return read_file_pieces(path, sink);
        };
    }
    SymbolFileHashes::Files used = settings.hashes.files_of(images.used());
    trap.symbol_files = std::move(used.files);
    trap.symbol_set = std::move(used.set_id);
    result.trap = std::move(trap);
    return result;
}

}  // namespace

AnalysedFile analyse_for_store(const AddSettings& settings, const std::string& path, const std::string& source,
                               const std::string& added) {
    return analyse(settings, TrapInput{path, std::nullopt}, source, added, nullptr);
}

AnalysedFile analyse_bytes_for_store_with_brief(const AddSettings& settings, std::span<const std::uint8_t> bytes,
                                                const std::string& name, const std::string& source,
                                                const std::string& added, std::string& brief) {
    const BriefWanted wanted{brief};
    return analyse(settings, TrapInput{name, bytes}, source, added, &wanted);
}

RunOutcome run_stored_trap(CrashStore& store, const StoredTrap& trap, CommandLine line, const RunContext& context,
                           StoredSymbolImages& images, std::string& error) {
    RunOutcome outcome;
    if (!run_over_stored(store, trap, line, context, images, outcome, error)) outcome.exit_status = -1;
    return outcome;
}

RunOutcome run_stored_trap(CrashStore& store, const StoredTrap& trap, CommandLine line, const RunContext& context,
                           std::string& error) {
    return run_stored_trap(store, trap, std::move(line), context, process_stored_symbol_images(), error);
}

RunOutcome run_stored_trap(CrashStore& store, const StoredTrap& trap, CommandLine line, const RunContext& context,
                           std::uint64_t memory_bytes, std::string& error) {
    RunOutcome outcome;
    if (!run_over_stored(store, trap, line, context, process_stored_symbol_images(), outcome, error, memory_bytes)) {
        outcome.exit_status = -1;
    }
    return outcome;
}

std::optional<TrapFacts> reanalyse_stored_trap(CrashStore& store, const StoredTrap& trap, const SignatureRules& rules,
                                               std::time_t now, std::string& error) {
    return reanalyse_stored_trap(store, trap, rules, now, process_stored_symbol_images(), error);
}

std::optional<TrapFacts> reanalyse_stored_trap(CrashStore& store, const StoredTrap& trap, const SignatureRules& rules,
                                               std::time_t now, StoredSymbolImages& images, std::string& error) {
    CommandLine line;
    if (trap.facts.utc_offset) line.json.dump_utc_offset = *trap.facts.utc_offset;
    std::string errors;
    OutputStream standard_error(errors);
    OutputStream discarded{OutputStream::Discarding{}};
    StoreFactsView facts;
    RecordView* const views[] = {&facts};
    RunContext context{discarded, standard_error};
    context.now = now;
    context.shipped_rules = &rules;
    context.extra_views = views;
    // Only the store's facts are wanted, as add's: no report.
    context.text_report_wanted = false;
    context.signature_wanted = true;
    context.symbol_threads = 1;
    RunOutcome outcome;
    if (!run_over_stored(store, trap, line, context, images, outcome, error)) return std::nullopt;
    return facts.facts(outcome, line.json.dump_utc_offset);
}

}  // namespace qmx::store
