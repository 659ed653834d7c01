// The server's uploads: each body analysed from memory by the add
// pipeline's workers, stored by its one writer in a group with the uploads
// analysed with it, and answered once that group has committed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "driver/command_line.h"
#include "server/http_message.h"
#include "signature/signature_rules.h"
#include "store/crash_store.h"
#include "store_cli/add_pipeline.h"
#include "store_cli/rules_in_force.h"

namespace qmx::server {

// Thread contract: made, started, finished and destroyed by one thread, its
// owner; add() and reload_symbols() may be called from any thread between
// start_writer() and finish(). Each answer is given on the pipeline's
// writer thread (or the caller's, when it is refused at once).
class Uploads {
public:
    // `writer` is used by the pipeline's writer while a group is open,
    // under `writer_lock`, which the owner takes for its own writes.
    // Why the store failed is written with `log` (the answers say only
    // that it did). `rules` are the store's lists (or those the store will
    // keep): each group is signed with the lists the store has as it
    // begins, an upload analysed with others analysed again.
    // A body refused as no trap file is kept in the store's rejected files
    // for `rejected_days`.
    Uploads(store::CrashStore& writer, std::mutex& writer_lock, const CommandLine& per_file,
            const SignatureRules& rules, std::int64_t rejected_days, std::function<void(const std::string&)> log);
    ~Uploads();
    Uploads(const Uploads&) = delete;
    Uploads& operator=(const Uploads&) = delete;

    // The writer's thread; false when it cannot be started.
    bool start_writer();
    // Workers that analyse the uploads, as many of `count` as can be
    // started (with none, the writer analyses them).
    unsigned start_workers(unsigned count);
    // A trap file's bytes: `answer` is called once with the answer.
    void add(std::string body, std::function<void(Response)> answer);
    // The symbol files read again at their next use.
    void reload_symbols();
    // The server is stopping: from now on an upload not yet analysed is
    // answered 503 without its analysis, and so is one whose analysis was
    // under way and lacks a symbol file (its fetch may have been stopped).
    // Safe on any thread.
    void stop_analysing();
    // Every upload taken answered, its group committed; the threads ended.
    void finish();

    struct Symbols;

private:
    std::shared_ptr<Symbols> current_symbols();

    store::CrashStore& writer_;
    const CommandLine& per_file_;
    store_cli::RulesInForce rules_;
    std::int64_t rejected_days_;
    std::function<void(const std::string&)> log_;
    std::atomic<bool> stopping_{false};
    std::mutex symbols_mutex_;
    std::shared_ptr<Symbols> symbols_;
    store_cli::AddPipeline pipeline_;
};

}  // namespace qmx::server
