// Groups of crash signatures joined by the similarity of their traps'
// stacks: the connected components of "score >= threshold" between
// signatures, where the score of two signatures is the best score of any
// stack of one against any stack of the other. Every signature is in exactly
// one group; a group's id is the lowest signature id among its members. The
// groups depend on the set of stacks alone, never on the order they were
// added in; adding stacks only ever joins groups, provided the frame weights
// (tracesim) are kept from an earlier set rather than made again.
//
// Each join is explained: the two signatures whose stacks gave it, the score,
// the threshold it passed and the aligned frame pairs. The joins given are a
// spanning forest of the components, the strongest pairs first (ties by the
// signature ids), so the same set gives the same explanations.
//
// Weak frames, those on the signature rules' skip or prefix list, are left
// out of the stacks compared: many faults pass through them (mem_pool_put
// on top of a freed block's put says nothing of whose block it was), so they
// are no evidence that two stacks are one fault. The positions of the
// aligned pairs count the frames compared.
//
// Which pairs are scored: two signatures of one tag whose stacks share an
// anchor, a matching frame among the first ANCHOR_FRAMES compared frames of
// each. Pairs without one score 0.
//
// Thread contract: one thread builds and groups a set; scored_pairs() may
// hand the scoring to worker threads of its own, which only read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "grouping/stack_facts.h"
#include "grouping/stack_similarity.h"
#include "signature/signature_rules.h"

namespace qmx {

inline constexpr std::size_t ANCHOR_FRAMES = 5;

// A frame name the rules' skip or prefix list holds.
std::function<bool(const std::string&)> weak_frames_of(const SignatureRules& rules);

struct FramePair {
    std::size_t left_position = 0;
    std::size_t right_position = 0;
    std::string left;  // the frames' names
    std::string right;
};

struct Join {
    std::string left_id;  // signature ids, left < right
    std::string right_id;
    double score = 0;
    double threshold = 0;
    Metric metric = Metric::pdm;
    std::vector<FramePair> pairs;
};

// A join as text: "LEFT_ID + RIGHT_ID: METRIC SCORE >= THRESHOLD" (scores to
// four places), then each aligned pair as "  I J LEFT = RIGHT".
std::string join_text(const Join& join);

// The default threshold of each metric.
double default_threshold(Metric metric);

struct SignatureGroup {
    std::string group_id;                    // the lowest member id
    std::vector<std::string> signature_ids;  // sorted
};

struct Grouping {
    std::vector<SignatureGroup> groups;  // by group id
    std::vector<Join> joins;             // by score, highest first
};

struct GroupingSettings {
    Metric metric = Metric::pdm;
    double threshold = 0.8;
    PdmConstants pdm;
    TraceSimConstants tracesim;
};

// The score of one pair of signatures (indices into the set), best first.
struct ScoredPair {
    std::size_t left = 0;
    std::size_t right = 0;
    double score = 0;
};

class SignatureStacks {
public:
    explicit SignatureStacks(std::function<bool(const std::string&)> weak = {}) : weak_(std::move(weak)) {}

    // One trap's stack; a stack its signature has already is kept once.
    void add(const TrapStack& stack);

    std::size_t signature_count() const { return signatures_.size(); }
    const std::string& signature_id(std::size_t index) const { return signatures_[index].id; }
    // The signature's index; signature_count() for one not in the set.
    std::size_t index_of(const std::string& signature_id) const;

    // log(signatures / signatures holding the name), for tracesim: the
    // weights of the set as it stands.
    std::vector<double> frame_weights() const;

    // Every pair that has an anchor and scores at least `floor`, by the
    // metric, with `idf` for tracesim (frame_weights() of this or an
    // earlier set). Scored on up to `threads` threads (src/jobs/), which
    // only read the set; the pairs are the same for any count.
    std::vector<ScoredPair> scored_pairs(const GroupingSettings& settings, const std::vector<double>& idf, double floor,
                                         unsigned threads = 1) const;

    // The groups of the pairs at or above the threshold, explained.
    Grouping join(const std::vector<ScoredPair>& pairs, const GroupingSettings& settings,
                  const std::vector<double>& idf) const;

    Grouping group(const GroupingSettings& settings, const std::vector<double>& idf) const {
        return join(scored_pairs(settings, idf, settings.threshold), settings, idf);
    }

    // The best-scoring stacks of two signatures and their score.
    Similarity compare(std::size_t left, std::size_t right, const GroupingSettings& settings,
                       const std::vector<double>& idf, std::size_t* left_stack = nullptr,
                       std::size_t* right_stack = nullptr) const;

private:
    struct Signature {
        std::string id;
        std::uint32_t tag = 0;
        std::vector<PreparedStack> stacks;  // distinct
    };
    std::uint32_t number(std::map<std::string, std::uint32_t>& numbers, std::vector<std::string>* texts,
                         const std::string& text);
    std::uint32_t place_number(const ModulePlace& place);
    std::vector<std::uint32_t> anchors(const PreparedStack& stack) const;
    std::vector<std::string> stack_text(const PreparedStack& stack) const;

    std::function<bool(const std::string&)> weak_;
    std::vector<Signature> signatures_;
    std::map<std::string, std::size_t> signature_index_;
    std::map<std::string, std::uint32_t> names_;
    std::vector<std::string> name_texts_;
    std::vector<bool> weak_name_;
    std::map<std::string, std::uint32_t> tags_;
    std::map<ModulePlace, std::uint32_t> places_;
    std::vector<std::vector<std::uint32_t>> names_at_;  // by place, sorted
};

}  // namespace qmx
