/*
 * Groups signatures by comparing their stacks as numbers. Adding a stack turns names, tags and
 * module places into dense numbers and keeps each distinct stack under its signature. Scoring
 * finds candidate pairs through shared anchor keys, scores them on worker threads and sorts them;
 * joining walks the sorted pairs through a union-find to build the groups and their explanations.
 * Scored pairs hold indices into the set, so they are of use only with the set that made them.
 */
#include "grouping/signature_grouping.h"

#include "analysis/thread_signature.h"

#include "jobs/job_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <set>
#include <unordered_set>

namespace qmx {

namespace {

// Marks an anchor key as a place, since names and places share one key space: place 3 becomes
// 0x80000003 while name 3 stays 3. Both counts must stay below 2^31.
constexpr std::uint32_t PLACE_KEY = 0x80000000u;

// Union-find over signature indices, the lower index the root, so that a
// component's root is its lowest member whatever the order of the unions.
class Components {
public:
    explicit Components(std::size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), 0); }
    // Each step points the node at its grandparent, which shortens later searches: with the chain
    // 3, 2, 1, 0, a search from 3 leaves 3 pointing at 1.
    std::size_t root(std::size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    // False means the two were already connected, which join() uses to drop pairs that add no new
    // link.
    bool unite(std::size_t a, std::size_t b) {
        a = root(a);
        b = root(b);
        if (a == b) return false;
        if (b < a) std::swap(a, b);
        parent_[b] = a;
        return true;
    }

private:
    std::vector<std::size_t> parent_;
};

}  // namespace

std::string join_text(const Join& join) {
    char head[128];
    std::snprintf(head, sizeof head, ": %s %.4f >= %.4f\n", std::string(metric_name(join.metric)).c_str(), join.score,
                  join.threshold);
    std::string text = join.left_id + " + " + join.right_id + head;
    for (const FramePair& pair : join.pairs) {
        text += "  " + std::to_string(pair.left_position) + " " + std::to_string(pair.right_position) + " " +
                pair.left + " = " + pair.right + "\n";
    }
    return text;
}

double default_threshold(Metric metric) { return metric == Metric::pdm ? 0.7 : 0.8; }

std::function<bool(const std::string&)> weak_frames_of(const SignatureRules& rules) {
    return [skip = rules.skip, prefix = rules.prefix](const std::string& frame) {
        return frame_on_list(skip, frame) || frame_on_list(prefix, frame);
    };
}

// Numbers run from 0 without gaps, as the size is read before the insertion, so they can index
// vectors. For frame names weak_name_ grows in step with `texts`, so the weak test runs once per
// name; tags pass null.
std::uint32_t SignatureStacks::number(std::map<std::string, std::uint32_t>& numbers, std::vector<std::string>* texts,
                                      const std::string& text) {
    const auto [it, added] = numbers.emplace(text, static_cast<std::uint32_t>(numbers.size()));
    if (added && texts) {
        texts->push_back(text);
        weak_name_.push_back(weak_ && weak_(text));
    }
    return it->second;
}

std::uint32_t SignatureStacks::place_number(const ModulePlace& place) {
    const auto [it, added] = places_.emplace(place, static_cast<std::uint32_t>(places_.size()));
    if (added) names_at_.emplace_back();
    return it->second;
}

std::size_t SignatureStacks::index_of(const std::string& signature_id) const {
    const auto it = signature_index_.find(signature_id);
    return it == signature_index_.end() ? signatures_.size() : it->second;
}

void SignatureStacks::add(const TrapStack& stack) {
    const auto [it, added] = signature_index_.emplace(stack.signature_id, signatures_.size());
    if (added) {
        Signature signature;
        signature.id = stack.signature_id;
        signature.tag = number(tags_, nullptr, stack.tag);
        signatures_.push_back(std::move(signature));
    }
    Signature& signature = signatures_[it->second];
    PreparedStack prepared;
    prepared.tag = signature.tag;
    for (const StackFrame& frame : stack.frames) {
        PreparedFrame one;
        one.name = number(names_, &name_texts_, frame.name);
        // The name is numbered first because the verdict is stored by number. A weak frame's
        // places are not recorded either.
        if (weak_name_[one.name]) continue;
        one.named = frame.named;
        for (const ModulePlace& place : frame.places) {
            const std::uint32_t at = place_number(place);
            // A named frame records its name at its place; an unnamed one keeps the place numbers.
            // An unnamed frame at place 7 can thus be linked to A!f recorded there, whichever
            // stack is added first.
            if (frame.named) {
                std::vector<std::uint32_t>& names = names_at_[at];
                const auto where = std::lower_bound(names.begin(), names.end(), one.name);
                if (where == names.end() || *where != one.name) names.insert(where, one.name);
            } else {
                one.places.push_back(at);
            }
        }
        std::sort(one.places.begin(), one.places.end());
        prepared.frames.push_back(std::move(one));
    }
    // Named frames keep no places and so compare by name alone. A stack dropped here as a repeat
    // has still added its places to names_at_.
    const auto same = [&](const PreparedStack& kept) {
        if (kept.frames.size() != prepared.frames.size()) return false;
        for (std::size_t i = 0; i < kept.frames.size(); ++i) {
            if (kept.frames[i].name != prepared.frames[i].name || kept.frames[i].places != prepared.frames[i].places) {
                return false;
            }
        }
        return true;
    };
    if (std::none_of(signature.stacks.begin(), signature.stacks.end(), same)) {
        signature.stacks.push_back(std::move(prepared));
    }
}

// The set counts a name once per signature, however many stacks hold it. Of 8 signatures, a name
// in 2 weighs log(4), about 1.39, and one in all 8 weighs 0. Weak names are held by no stack, so
// they keep 0 without a division.
std::vector<double> SignatureStacks::frame_weights() const {
    std::vector<std::size_t> holding(name_texts_.size(), 0);
    for (const Signature& signature : signatures_) {
        std::set<std::uint32_t> names;
        for (const PreparedStack& stack : signature.stacks) {
            for (const PreparedFrame& frame : stack.frames) names.insert(frame.name);
        }
        for (const std::uint32_t name : names) ++holding[name];
    }
    std::vector<double> idf(name_texts_.size(), 0.0);
    const double count = static_cast<double>(signatures_.size());
    for (std::size_t name = 0; name < idf.size(); ++name) {
        if (holding[name] > 0) idf[name] = std::log(count / static_cast<double>(holding[name]));
    }
    return idf;
}

// The limit counts frames, not keys, as an unnamed frame may give several: its own name, its
// places, to meet other unnamed frames, and the names recorded there, to meet named ones.
std::vector<std::uint32_t> SignatureStacks::anchors(const PreparedStack& stack) const {
    std::vector<std::uint32_t> keys;
    std::size_t taken = 0;
    for (const PreparedFrame& frame : stack.frames) {
        if (taken == ANCHOR_FRAMES) break;
        ++taken;
        keys.push_back(frame.name);
        for (const std::uint32_t place : frame.places) {
            keys.push_back(PLACE_KEY | place);
            for (const std::uint32_t name : names_at_[place]) {
                if (!weak_name_[name]) keys.push_back(name);
            }
        }
    }
    return keys;
}

std::vector<std::string> SignatureStacks::stack_text(const PreparedStack& stack) const {
    std::vector<std::string> text;
    for (const PreparedFrame& frame : stack.frames) text.push_back(name_texts_[frame.name]);
    return text;
}

// add() leaves a signature with at least one stack, so index 0 is valid even when no stacks score.
// Passing `left_stack` also turns on the tie rule, so plain scoring builds no name lists.
Similarity SignatureStacks::compare(std::size_t left, std::size_t right, const GroupingSettings& settings,
                                    const std::vector<double>& idf, std::size_t* left_stack,
                                    std::size_t* right_stack) const {
    const FrameMatcher matcher(&names_at_);
    const Signature& a = signatures_[left];
    const Signature& b = signatures_[right];
    Similarity best;
    std::size_t best_i = 0, best_j = 0;
    for (std::size_t i = 0; i < a.stacks.size(); ++i) {
        for (std::size_t j = 0; j < b.stacks.size(); ++j) {
            Similarity one = settings.metric == Metric::pdm
                                 ? pdm_similarity(a.stacks[i], b.stacks[j], matcher, settings.pdm)
                                 : tracesim_similarity(a.stacks[i], b.stacks[j], matcher, idf, settings.tracesim);
            // Ties go to the stacks of the lower names, whatever order they
            // came in (only where the pairs are wanted).
            const bool tie = left_stack && one.score == best.score && one.score > 0 &&
                             std::pair(stack_text(a.stacks[i]), stack_text(b.stacks[j])) <
                                 std::pair(stack_text(a.stacks[best_i]), stack_text(b.stacks[best_j]));
            if (one.score > best.score || tie) {
                best = std::move(one);
                best_i = i;
                best_j = j;
            }
        }
    }
    if (left_stack) *left_stack = best_i;
    if (right_stack) *right_stack = best_j;
    return best;
}

std::vector<ScoredPair> SignatureStacks::scored_pairs(const GroupingSettings& settings, const std::vector<double>& idf,
                                                      double floor, unsigned threads) const {
    // The signatures of each anchor key.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> holders;  // (tag, key)
    for (std::size_t s = 0; s < signatures_.size(); ++s) {
        std::set<std::uint32_t> keys;
        for (const PreparedStack& stack : signatures_[s].stacks) {
            for (const std::uint32_t key : anchors(stack)) keys.insert(key);
        }
        for (const std::uint32_t key : keys) holders[{signatures_[s].tag, key}].push_back(s);
    }
    std::unordered_set<std::uint64_t> seen;
    std::vector<ScoredPair> candidates;
    for (const auto& [key, members] : holders) {
        for (std::size_t x = 0; x < members.size(); ++x) {
            for (std::size_t y = x + 1; y < members.size(); ++y) {
                std::size_t left = members[x], right = members[y];
                // Ordering by id gives a pair the same form whichever key it turns up under, so
                // the test below catches repeats.
                if (signatures_[right].id < signatures_[left].id) std::swap(left, right);
                // Left 3 and right 7 pack into 0x0000000300000007; indices must fit in 32 bits.
                if (!seen.insert((static_cast<std::uint64_t>(left) << 32) | right).second) continue;
                candidates.push_back({left, right, 0.0});
            }
        }
    }
    // Each job scores its own slice; the set is only read meanwhile.
    constexpr std::size_t SLICE = 256;
    // Rounds up to whole slices: 600 candidates make 3 jobs, covering 0 to 255, 256 to 511 and 512
    // to 599. `candidates` must not be resized while they run.
    run_jobs((candidates.size() + SLICE - 1) / SLICE, std::max(1u, threads), [&](std::size_t job) {
        const std::size_t end = std::min(candidates.size(), (job + 1) * SLICE);
        for (std::size_t c = job * SLICE; c < end; ++c) {
            candidates[c].score = compare(candidates[c].left, candidates[c].right, settings, idf).score;
        }
    });
    std::vector<ScoredPair> pairs;
    for (const ScoredPair& pair : candidates) {
        if (pair.score >= floor) pairs.push_back(pair);
    }
    std::sort(pairs.begin(), pairs.end(), [&](const ScoredPair& x, const ScoredPair& y) {
        if (x.score != y.score) return x.score > y.score;
        if (signatures_[x.left].id != signatures_[y.left].id) return signatures_[x.left].id < signatures_[y.left].id;
        return signatures_[x.right].id < signatures_[y.right].id;
    });
    return pairs;
}

Grouping SignatureStacks::join(const std::vector<ScoredPair>& pairs, const GroupingSettings& settings,
                               const std::vector<double>& idf) const {
    // Indices in signature id order, so that a component's root is its lowest id.
    std::vector<std::size_t> by_id(signatures_.size());
    std::iota(by_id.begin(), by_id.end(), 0);
    std::sort(by_id.begin(), by_id.end(),
              [&](std::size_t x, std::size_t y) { return signatures_[x].id < signatures_[y].id; });
    // The inverse of by_id: for ids c, a, b at indices 0, 1, 2, by_id is 1, 2, 0 and rank is 2, 0,
    // 1.
    std::vector<std::size_t> rank(signatures_.size());
    for (std::size_t r = 0; r < by_id.size(); ++r) rank[by_id[r]] = r;

    Grouping result;
    Components components(signatures_.size());
    for (const ScoredPair& pair : pairs) {
        // Tested again because the pairs may have been scored with a floor below this threshold.
        if (pair.score < settings.threshold) continue;
        // Pairs must come strongest first. With A+B at 0.95, B+C at 0.9 and A+C at 0.85, the last
        // links nothing new and gets no join.
        if (!components.unite(rank[pair.left], rank[pair.right])) continue;
        Join join;
        join.left_id = signatures_[pair.left].id;
        join.right_id = signatures_[pair.right].id;
        join.score = pair.score;
        join.threshold = settings.threshold;
        join.metric = settings.metric;
        std::size_t left_stack = 0, right_stack = 0;
        // A scored pair keeps only its score, so the two are compared again for their stacks and
        // alignment. `idf` must be the one used for scoring, or the frames shown may not be those
        // behind the score.
        const Similarity similarity = compare(pair.left, pair.right, settings, idf, &left_stack, &right_stack);
        const PreparedStack& a = signatures_[pair.left].stacks[left_stack];
        const PreparedStack& b = signatures_[pair.right].stacks[right_stack];
        for (const AlignedPair& aligned : similarity.pairs) {
            join.pairs.push_back({aligned.left, aligned.right, name_texts_[a.frames[aligned.left].name],
                                  name_texts_[b.frames[aligned.right].name]});
        }
        result.joins.push_back(std::move(join));
    }
    std::map<std::size_t, SignatureGroup> groups;  // by the root's rank
    // Ranks ascend, so the first to reach a group is its root, the lowest id, and both members and
    // groups come out sorted. A signature that joined nothing forms a group of its own.
    for (std::size_t r = 0; r < by_id.size(); ++r) {
        SignatureGroup& group = groups[components.root(r)];
        if (group.group_id.empty()) group.group_id = signatures_[by_id[r]].id;
        group.signature_ids.push_back(signatures_[by_id[r]].id);
    }
    for (auto& [root, group] : groups) result.groups.push_back(std::move(group));
    return result;
}

}  // namespace qmx
