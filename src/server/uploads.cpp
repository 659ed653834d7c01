#include "server/uploads.h"

#include <ctime>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "batch/shared_symbol_images.h"
#include "json/iso_time.h"
#include "json/json_writer.h"
#include "server/site.h"
#include "store_cli/store_analysis.h"
#include "trapfile/layouts.h"

namespace qmx::server {

namespace {

// The name an upload is stored and reported under.
constexpr const char* UPLOAD_NAME = "upload.trp";

std::string utc_now_text() { return iso_unix_time(std::time(nullptr)); }

}  // namespace

// The images of the symbol files and their hashes, shared by the uploads
// analysed until the next reload.
struct Uploads::Symbols {
    SharedSymbolImages images;
    store::SymbolFileHashes hashes;
};

namespace {

using store_cli::AddItem;
using store_cli::Leftover;
using store_cli::LeftoverOf;
using store_cli::Placed;

// One upload: its body analysed, then stored, then answered.
class Upload final : public AddItem {
public:
    struct Context {
        store::CrashStore& writer;
        const CommandLine& per_file;
        store_cli::RulesInForce& rules;
        std::int64_t rejected_days;
        std::function<std::shared_ptr<Uploads::Symbols>()> symbols;
        const std::function<void(const std::string&)>& log;
        const std::atomic<bool>& stopping;
    };
    Upload(Context context, std::string body, std::function<void(Response)> answer)
        : context_(std::move(context)), body_(std::move(body)), answer_(std::move(answer)) {}

    void analyse() override {
        if (context_.stopping.load()) {
            std::string().swap(body_);
            refusal_ = stopping_refusal();
            return;
        }
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body_.data()), body_.size());
        analyse_bytes(bytes);
        // The bytes are packed in the trap by now: the body is needed no more.
        std::string().swap(body_);
    }

    void analyse_bytes(std::span<const std::uint8_t> bytes) {
        rules_ = context_.rules.current();
        const std::shared_ptr<Uploads::Symbols> shared = context_.symbols();
        const std::time_t now = std::time(nullptr);
        const store::AddSettings add{context_.per_file, *rules_, now, shared->images, shared->hashes, 1};
        rejected_before_ = store::rejected_cutoff(now, context_.rejected_days);
        store::AnalysedFile file;
        std::string brief;
        refusal_.reset();
        trap_.reset();
        try {
            file = store::analyse_bytes_for_store_with_brief(add, bytes, UPLOAD_NAME, "upload", utc_now_text(), brief);
        } catch (const std::exception& error) {
            refusal_ = json_error(500, std::string("the analysis failed: ") + error.what());
        }
        if (refusal_) return;
        if (file.rejected) {
            // Kept apart by the writer. A body shorter than a record
            // header is a bad request, as before; one whose first header
            // is not plausible cannot be taken as a trap file.
            const bool whole_header = file.rejected->size >= TRAP_HEADER_SIZE;
            refusal_ = json_error(whole_header ? 422 : 400, "not a trap file: " + file.rejected->reason);
            rejected_ = std::move(file.rejected);
            return;
        }
        // The server began stopping while the upload was analysed: a symbol
        // file it lacks may be one whose fetch was stopped, and its analysis
        // is not stored.
        if (context_.stopping.load() && !file.without_symbol_files.empty()) {
            refusal_ = stopping_refusal();
            return;
        }
        if (!file.trap) {
            refusal_ = json_error(file.refused ? 400 : 500,
                                  file.refused ? "not a trap file: it holds no whole record header" : file.reason);
            return;
        }
        // The frames' names the store has numbered are looked up here, not
        // by the one writer.
        context_.writer.known_symbol_keys(*file.trap);
        brief_ = std::move(brief);
        trap_ = std::move(file.trap);
    }

    Placed store(store::CrashStore& store) override {
        if (rejected_) {
            store.add_rejected(*rejected_, rejected_before_);
            return Placed::written_without_place;
        }
        // A resign set other lists after this upload was analysed: it is
        // analysed again with them, from its packed bytes, before its group
        // commits.
        if (trap_ && rules_ != context_.rules.current()) {
            std::vector<std::uint8_t> bytes, piece;
            bool whole = trap_->packed.size() * store::CHUNK_SIZE >= trap_->size;
            for (const store::PackedChunk& chunk : trap_->packed) {
                whole = whole && store::unpack_chunk(static_cast<std::int64_t>(chunk.packing), chunk.bytes,
                                                     store::CHUNK_SIZE, piece);
                bytes.insert(bytes.end(), piece.begin(), piece.end());
            }
            if (!whole || bytes.size() != trap_->size) {
                refusal_ = json_error(500, "not stored: the upload could not be analysed again");
                trap_.reset();
                return Placed::nothing_written;
            }
            analyse_bytes(bytes);
        }
        if (!trap_) return Placed::nothing_written;
        switch (store.add_trap(*trap_)) {
            case store::AddOutcome::added:
                stored_ = answer_of(201);
                return Placed::place_taken;
            case store::AddOutcome::already_stored:
                stored_ = answer_of(200);
                return Placed::place_taken;
            case store::AddOutcome::changed_while_read:
                stored_ = json_error(500, "not stored: the upload changed while it was read");
                return Placed::written_without_place;
        }
        return Placed::nothing_written;
    }

    std::unique_ptr<Leftover> leftover() override {
        return std::make_unique<LeftoverOf<std::optional<store::TrapToStore>>>(std::move(trap_));
    }

    void answer(const store::StoreError* failure) override {
        if (refusal_) {
            answer_(std::move(*refusal_));
        } else if (failure != nullptr) {
            // What failed names the store (a PostgreSQL server's socket,
            // database and user): the log has it, the answer does not.
            context_.log(std::string("qmxtrap: an upload was not stored: ") + failure->what());
            answer_(json_error(503, "not stored: the store cannot be written now (the server's log says why)"));
        } else if (stored_) {
            answer_(std::move(*stored_));
        } else {
            answer_(json_error(500, "not stored"));
        }
    }

private:
    static Response stopping_refusal() {
        Response response = json_error(503, "not stored: the server is stopping; send the trap file again later");
        response.headers.emplace_back("Retry-After", "60");
        return response;
    }

    Response answer_of(int status) const {
        const store::TrapToStore& trap = *trap_;
        return json_response(status, [&](JsonWriter& json) {
            json.key("trap_id").string(trap.trap_id);
            json.key("stored").string(status == 201 ? "new" : "already stored");
            json.key("signature").string(trap.facts.signature);
            json.key("signature_id").string(trap.facts.signature_id);
            json.key("damaged").boolean(trap.facts.damaged);
            json.key("brief").string(brief_);
        });
    }

    Context context_;
    std::shared_ptr<const SignatureRules> rules_;  // analysed with these
    std::string body_;
    std::function<void(Response)> answer_;
    std::optional<Response> refusal_;              // the answer when it is not to be stored
    std::optional<store::RejectedFile> rejected_;  // kept apart: no trap file
    std::string rejected_before_;
    std::optional<store::TrapToStore> trap_;
    std::string brief_;
    std::optional<Response> stored_;  // the answer once its group has committed
};

store_cli::AddPipelineSettings pipeline_settings(std::mutex& writer_lock, store_cli::RulesInForce& rules) {
    store_cli::AddPipelineSettings settings;
    // Each group is signed with the lists the store has as it begins.
    settings.group_start = [&rules](store::CrashStore& store) { rules.at_group_start(store); };
    settings.order = store_cli::AddPipelineSettings::Order::as_analysed;
    settings.group_end = store_cli::AddPipelineSettings::GroupEnd::when_idle;
    settings.window = 64;
    settings.stop_at_failure = false;
    settings.store_lock = &writer_lock;
    return settings;
}

}  // namespace

Uploads::Uploads(store::CrashStore& writer, std::mutex& writer_lock, const CommandLine& per_file,
                 const SignatureRules& rules, std::int64_t rejected_days, std::function<void(const std::string&)> log)
    : writer_(writer),
      per_file_(per_file),
      rules_(rules, std::time(nullptr)),
      rejected_days_(rejected_days),
      log_(std::move(log)),
      symbols_(std::make_shared<Symbols>()),
      pipeline_(writer, pipeline_settings(writer_lock, rules_)) {}

Uploads::~Uploads() { finish(); }

bool Uploads::start_writer() { return pipeline_.start_writer(); }

unsigned Uploads::start_workers(unsigned count) { return pipeline_.start_workers(count); }

std::shared_ptr<Uploads::Symbols> Uploads::current_symbols() {
    const std::lock_guard<std::mutex> lock(symbols_mutex_);
    return symbols_;
}

void Uploads::add(std::string body, std::function<void(Response)> answer) {
    Upload::Context context{writer_, per_file_, rules_, rejected_days_, [this] { return current_symbols(); },
                            log_,    stopping_};
    pipeline_.submit(std::make_unique<Upload>(std::move(context), std::move(body), std::move(answer)));
}

void Uploads::reload_symbols() {
    auto fresh = std::make_shared<Symbols>();
    const std::lock_guard<std::mutex> lock(symbols_mutex_);
    symbols_ = std::move(fresh);
}

void Uploads::stop_analysing() { stopping_.store(true); }

void Uploads::finish() { pipeline_.finish(); }

}  // namespace qmx::server
