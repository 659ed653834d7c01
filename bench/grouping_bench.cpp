// The grouping benchmark over a corpus of make_grouping_corpus: analyses
// every trap with the analysis the store's add uses (its symbol directory as
// labels.tsv names it, the shipped signature rules), takes each failing
// record's stack, groups the signatures by each metric at each threshold,
// and prints BCubed precision and recall of the groups against the faults
// the traps came from, beside those of the exact signatures: over all traps,
// per perturbation and per look-alike kind; and the times.
//
//   grouping_bench <corpus directory> [--threads N]
//
// BCubed, per trap t of group G(t) and fault L(t): precision
// |G(t) & L(t)| / |G(t)|, recall |G(t) & L(t)| / |L(t)|, each averaged over
// the traps (of the kind shown).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/trap_analysis.h"
#include "batch/shared_symbol_images.h"
#include "grouping/signature_grouping.h"
#include "grouping/stack_facts.h"
#include "jobs/job_runner.h"
#include "signature/signature_rules.h"

namespace {

using namespace qmx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a difference taken here is never
// negative.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One row of labels.tsv, together with what the analysis finds in its trap file. The labels are
// filled in first by a single thread; after that the jobs write only `stack`.
struct Trap {
    std::string file;
    std::size_t fault = 0;
    std::string perturbation;
    std::string look_alike;
    std::string symbols;
    // Stays empty when the trap file cannot be opened or the collector ends without a result; such
    // a trap counts as unsigned, yet still takes part in the figures.
    std::optional<TrapStack> stack;
};

// bcubed first adds up the per-trap ratios in these fields and then divides them by `traps`, so
// they are averages only once it returns.
struct Figures {
    double precision = 0;
    double recall = 0;
    std::size_t traps = 0;
};

// BCubed of the clustering `cluster` (one number per trap) over the traps
// that `pick` takes.
template <class Pick>
Figures bcubed(const std::vector<Trap>& traps, const std::vector<std::size_t>& cluster, Pick pick) {
    // The sizes are counted over all traps, also when `pick` takes few, so that a kind is judged
    // within the whole groups. Example: a group of 4 traps holds 3 of a fault that has 6 traps in
    // all; each of those 3 gets precision 3/4 and recall 3/6.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> both;
    std::map<std::size_t, std::size_t> cluster_size, fault_size;
    for (std::size_t t = 0; t < traps.size(); ++t) {
        ++both[{cluster[t], traps[t].fault}];
        ++cluster_size[cluster[t]];
        ++fault_size[traps[t].fault];
    }
    Figures figures;
    for (std::size_t t = 0; t < traps.size(); ++t) {
        // `pick` limits only which traps are averaged; the counts above must not be filtered by
        // it.
        if (!pick(traps[t])) continue;
        // The first loop has entered each pair of cluster and fault, so this lookup adds no entry
        // and the divisors below are at least 1.
        const double common = static_cast<double>(both[{cluster[t], traps[t].fault}]);
        figures.precision += common / static_cast<double>(cluster_size[cluster[t]]);
        figures.recall += common / static_cast<double>(fault_size[traps[t].fault]);
        ++figures.traps;
    }
    // A kind without traps gives 0 for both figures instead of a division by zero.
    if (figures.traps > 0) {
        figures.precision /= static_cast<double>(figures.traps);
        figures.recall /= static_cast<double>(figures.traps);
    }
    return figures;
}

// These texts must equal the values in labels.tsv exactly. The table's header and print_row both
// walk the two lists, so their order is the order of the columns; a trap with another value counts
// only in the figures over all traps.
const std::vector<std::string> PERTURBATIONS = {"missing", "inlined", "recursion", "caller", "cut"};
const std::vector<std::string> LOOK_ALIKES = {"same_function", "same_prefix_top", "neighbour"};

// `groups` is printed as given and not derived from `cluster`, which may also hold a number shared
// by the unsigned traps.
void print_row(const std::string& name, const std::vector<Trap>& traps, const std::vector<std::size_t>& cluster,
               std::size_t groups) {
    const Figures all = bcubed(traps, cluster, [](const Trap&) { return true; });
    std::printf("%-22s %7zu  P %.4f R %.4f |", name.c_str(), groups, all.precision, all.recall);
    for (const std::string& kind : PERTURBATIONS) {
        const Figures one = bcubed(traps, cluster, [&](const Trap& trap) { return trap.perturbation == kind; });
        std::printf(" %.3f/%.3f", one.precision, one.recall);
    }
    std::printf(" |");
    for (const std::string& kind : LOOK_ALIKES) {
        const Figures one = bcubed(traps, cluster, [&](const Trap& trap) { return trap.look_alike == kind; });
        std::printf(" %.3f/%.3f", one.precision, one.recall);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: grouping_bench <corpus directory> [--threads N]\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    unsigned threads = 4;
    // The option is recognised only straight after the corpus directory; otherwise 4 threads are
    // used.
    if (argc >= 4 && std::string(argv[2]) == "--threads") threads = static_cast<unsigned>(std::atoi(argv[3]));

    std::vector<Trap> traps;
    {
        std::ifstream labels(corpus / "labels.tsv");
        std::string line;
        // The first line holds no trap and is dropped.
        std::getline(labels, line);
        while (std::getline(labels, line)) {
            std::istringstream fields(line);
            Trap trap;
            std::string fault, release;
            std::getline(fields, trap.file, '\t');
            std::getline(fields, fault, '\t');
            std::getline(fields, trap.perturbation, '\t');
            std::getline(fields, trap.look_alike, '\t');
            // Read only to step over its column, since the symbol directory comes after it. The
            // reads must follow the column order, and a line that ends early leaves the remaining
            // fields empty.
            std::getline(fields, release, '\t');
            std::getline(fields, trap.symbols, '\t');
            trap.fault = std::strtoull(fault.c_str(), nullptr, 10);
            traps.push_back(std::move(trap));
        }
    }
    // A labels file that cannot be opened ends here too, because its stream then gives no lines.
    if (traps.empty()) {
        std::fprintf(stderr, "grouping_bench: no traps in %s\n", (corpus / "labels.tsv").c_str());
        return 1;
    }

    // The analysis, on `threads` threads sharing the images of the symbol files.
    const SignatureRules rules = default_signature_rules();
    const SharedSymbolImages images;
    const Clock::time_point analysis_start = Clock::now();
    // Each job writes only its own element and the vector is not resized meanwhile, so the results
    // need no lock. The rules and the images are shared by all jobs through pointers.
    run_jobs(traps.size(), threads, [&](std::size_t t) {
        Trap& trap = traps[t];
        const fs::path path = corpus / "trp" / trap.file;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return;
        {
            TrapReader reader(file, fs::file_size(path));
            AnalysisSettings settings;
            settings.symbol_directory = (corpus / trap.symbols).string() + "\\";
            settings.signature_rules = &rules;
            settings.symbol_images = &images;
            TrapAnalysis analysis(reader, settings);
            StackCollector collector;
            RecordView* views[] = {&collector};
            // The body is empty because the call itself does the work: it presents a record to the
            // collector. The result is taken only after the last record.
            while (analysis.present_next_record(views)) {
            }
            trap.stack = collector.result();
        }
        // The inner block has ended by now, so the analysis and the reader are gone before their
        // file is closed.
        std::fclose(file);
    });
    const double analysis_seconds = seconds_since(analysis_start);
    std::size_t unsigned_traps = 0;
    for (const Trap& trap : traps) unsigned_traps += trap.stack ? 0 : 1;

    // The exact signatures.
    std::map<std::string, std::size_t> signature_number;
    std::vector<std::size_t> exact(traps.size());
    for (std::size_t t = 0; t < traps.size(); ++t) {
        const std::string id = traps[t].stack ? traps[t].stack->signature_id : "none";
        // A new signature gets the count of those before it, a known one keeps its number: A, B, A
        // become 0, 1, 0. All unsigned traps share the number of "none".
        exact[t] = signature_number.emplace(id, signature_number.size()).first->second;
    }
    std::map<std::size_t, std::set<std::string>> fault_signatures;
    std::map<std::string, std::set<std::size_t>> signature_faults;
    for (const Trap& trap : traps) {
        if (!trap.stack) continue;
        fault_signatures[trap.fault].insert(trap.stack->signature_id);
        signature_faults[trap.stack->signature_id].insert(trap.fault);
    }
    // Signatures seen with more than one fault. Grouping only joins whole signatures, so the
    // precision lost to these cannot be won back by any metric or threshold.
    std::size_t shared = 0;
    for (const auto& [id, faults] : signature_faults) shared += faults.size() > 1 ? 1 : 0;

    const Clock::time_point set_start = Clock::now();
    // The weak frames come from the same rules that the analysis used for the signatures.
    SignatureStacks set(weak_frames_of(rules));
    for (const Trap& trap : traps) {
        if (trap.stack) set.add(*trap.stack);
    }
    // Taken once all stacks are in the set, and then used for every variant; the time of this step
    // is part of set_seconds.
    const std::vector<double> idf = set.frame_weights();
    const double set_seconds = seconds_since(set_start);

    std::printf("corpus: %zu traps of %zu faults, %zu signatures (%zu shared by two faults), %zu traps unsigned\n",
                traps.size(), fault_signatures.size(), set.signature_count(), shared, unsigned_traps);
    std::printf("analysis: %.2f s on %u threads; stacks of the signatures: %.2f s\n\n", analysis_seconds, threads,
                set_seconds);
    std::printf("%-22s %7s  %-19s | per perturbation P/R:", "grouping", "groups", "all traps");
    // Width 11 is that of one cell of print_row, such as 0.875/0.500.
    for (const std::string& kind : PERTURBATIONS) std::printf(" %-11s", kind.c_str());
    std::printf(" | look-alike faults P/R:");
    for (const std::string& kind : LOOK_ALIKES) std::printf(" %-11s", kind.c_str());
    std::printf("\n");
    print_row("exact signatures", traps, exact, set.signature_count());

    // The metrics tried: each with the library's default constants, and
    // with steeper position weights.
    struct Variant {
        std::string name;
        GroupingSettings settings;
    };
    std::vector<Variant> variants;
    // Only the position constant differs between these variants; the other settings keep their
    // defaults.
    for (const double position : {0.04, 0.3, 0.5}) {
        Variant variant;
        variant.settings.metric = Metric::pdm;
        variant.settings.pdm.position = position;
        char name[32];
        std::snprintf(name, sizeof name, "pdm c=%.2f", position);
        variant.name = name;
        variants.push_back(variant);
    }
    for (const double alpha : {0.5, 1.0}) {
        Variant variant;
        variant.settings.metric = Metric::tracesim;
        variant.settings.tracesim.alpha = alpha;
        char name[32];
        std::snprintf(name, sizeof name, "tracesim a=%.1f", alpha);
        variant.name = name;
        variants.push_back(variant);
    }
    // The lowest threshold must stay first, because it is the floor for scoring the pairs that all
    // the others reuse. The values are written out, not reached by adding steps, so that the exact
    // comparison with the default threshold below can hold.
    const std::vector<double> thresholds = {0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9};
    const GroupingSettings defaults;
    std::vector<std::string> timing;
    for (Variant& variant : variants) {
        GroupingSettings& settings = variant.settings;
        // Compares only the constant that is varied for the metric in use, and exactly: the
        // default is marked only if the list of variants contains that very value.
        const bool default_constants = settings.metric == Metric::pdm
                                           ? settings.pdm.position == defaults.pdm.position
                                           : settings.tracesim.alpha == defaults.tracesim.alpha;
        const Clock::time_point score_start = Clock::now();
        // Scoring is done once per variant and does not depend on the threshold being tried; each
        // join below starts again from this unchanged list.
        const std::vector<ScoredPair> pairs = set.scored_pairs(settings, idf, thresholds.front(), threads);
        const double score_seconds = seconds_since(score_start);
        for (const double threshold : thresholds) {
            settings.threshold = threshold;
            const Clock::time_point join_start = Clock::now();
            const Grouping grouping = set.join(pairs, settings, idf);
            const double join_seconds = seconds_since(join_start);
            std::map<std::string, std::size_t> group_of;
            for (std::size_t g = 0; g < grouping.groups.size(); ++g) {
                for (const std::string& id : grouping.groups[g].signature_ids) group_of[id] = g;
            }
            std::vector<std::size_t> cluster(traps.size());
            for (std::size_t t = 0; t < traps.size(); ++t) {
                // at() throws for an unknown signature, so the grouping must also list signatures
                // that were joined with nothing. Unsigned traps get the number after the last
                // group: with 12 groups, 0 to 11, they share 12, which the printed group count
                // leaves out. They are thus one cluster, as in the exact signatures' row.
                cluster[t] = traps[t].stack ? group_of.at(traps[t].stack->signature_id) : grouping.groups.size();
            }
            const bool marked = default_constants && threshold == default_threshold(settings.metric);
            char name[64];
            std::snprintf(name, sizeof name, "%s >= %.2f%s", variant.name.c_str(), threshold, marked ? " *" : "");
            print_row(name, traps, cluster, grouping.groups.size());
            if (marked) {
                char line[160];
                std::snprintf(line, sizeof line, "%s: joined in %.3f s, %zu joins", name, join_seconds,
                              grouping.joins.size());
                // Kept back until the end so that the times do not break up the table.
                timing.push_back(line);
            }
        }
        char line[160];
        std::snprintf(line, sizeof line, "%s: %zu pairs scored >= %.2f in %.2f s on %u threads", variant.name.c_str(),
                      pairs.size(), thresholds.front(), score_seconds, threads);
        timing.push_back(line);
    }
    std::printf("\n* the library's default constants and threshold\n\ntimes:\n");
    for (const std::string& line : timing) std::printf("  %s\n", line.c_str());
    return 0;
}
