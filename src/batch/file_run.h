// The run of one trap file of a batch: the same run as a single one with the
// same options (driver/run.h), its outfile OUTDIR/<name>.txt, its standard
// output OUTDIR/<name>.out and, with --json, its JSON report
// OUTDIR/<name>.json.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_plan.h"
#include "driver/command_line.h"
#include "signature/signature_rules.h"
#include "symbols/symbol_file_locator.h"
#include "symbols/symbol_image_source.h"

namespace qmx {

// What every file's run shares: read-only, so that runs on several threads
// may use it at once.
struct SharedRunSettings {
    const BatchPlan& plan;
    const CommandLine& per_file;                       // the options of every run
    const SignatureRules& rules;                       // loaded once for the batch
    std::time_t now = 0;                               // one instant, so every file's local times agree
    const SymbolImageSource& symbol_images;            // the images of the symbol files, made once for the batch
    unsigned symbol_threads = 1;                       // each run's threads for loading its module list's symbol files
    const SymbolFileLocator* symbol_stores = nullptr;  // made once for the batch; null: none
};

// Runs the planned file (one not skipped or refused) and fills in its
// summary. Its lines on standard error are kept in file.messages, as written.
void run_batch_file(const SharedRunSettings& shared, FileSummary& file);

// A line of standard error without the "qmxtrap: " it begins with.
std::string without_program_name(std::string_view line);

// The lines of a run's standard error, as written.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qmx
