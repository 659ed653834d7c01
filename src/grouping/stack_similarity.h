// How alike two stacks are, by two metrics, with the frame pairs that made
// the score. Both work on prepared stacks (frames as small numbers, see
// signature_grouping.h) and are symmetric: score(a, b) == score(b, a).
//
// pdm       A position-weighted alignment: the best order-keeping alignment
//           of equal frames, each pair (i, j) worth
//           exp(-position * min(i, j)) * exp(-offset * |i - j|), the sum
//           divided by the sum of exp(-position * k) for k below the shorter
//           stack's length. Frames near the top count most; a frame that
//           moved down by inlining or recursion counts a little less.
// tracesim  A weighted edit distance: every frame weighs
//           (1 / (1 + i))^alpha (its position) times
//           sigmoid(beta * (idf - gamma)) (how rare it is: idf is
//           log(signatures / signatures holding it)); an aligned pair of
//           equal frames keeps 2 x the smaller of their weights, and the
//           score is what the alignment keeps divided by both stacks' weight.
//           Frames every stack holds (the thread's start, the main loop)
//           count for little.
// Both score 0 for stacks of different tags (another exception is another
// fault) and for empty stacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qmx {

enum class Metric { pdm, tracesim };

std::string_view metric_name(Metric metric);

// position: 0.5 rather than the 0.04 found in the literature, by the
// grouping benchmark (docs/grouping.md): with 0.04 a look-alike that shares a
// fault's deeper frames scores as high as the fault's own perturbations.
struct PdmConstants {
    double position = 0.5;
    double offset = 0.13;
};

struct TraceSimConstants {
    double alpha = 0.5;
    double beta = 1.0;
    double gamma = 1.0;
};

// One frame of a prepared stack: its name's number, and for a frame that no
// symbol names the numbers of its places (stack_facts.h). An unnamed frame
// matches a named one when the named frame's name was seen at one of its
// places (in any trap of the set); two unnamed frames match by name or by a
// common place.
struct PreparedFrame {
    std::uint32_t name = 0;
    bool named = true;
    std::vector<std::uint32_t> places;
};

struct PreparedStack {
    std::uint32_t tag = 0;
    std::vector<PreparedFrame> frames;
};

// What the metrics need to know of the whole set: the names seen at each
// place. Thread contract: it only reads the table it is given, so any number
// of threads may use one while nobody changes the table.
class FrameMatcher {
public:
    // names_at[place]: the names of named frames seen there, sorted.
    explicit FrameMatcher(const std::vector<std::vector<std::uint32_t>>* names_at) : names_at_(names_at) {}
    bool matches(const PreparedFrame& left, const PreparedFrame& right) const;

private:
    bool named_at(const PreparedFrame& unnamed, std::uint32_t name) const;
    const std::vector<std::vector<std::uint32_t>>* names_at_;
};

struct AlignedPair {
    std::size_t left = 0;  // positions, top 0
    std::size_t right = 0;
};

struct Similarity {
    double score = 0;
    std::vector<AlignedPair> pairs;  // top first
};

Similarity pdm_similarity(const PreparedStack& left, const PreparedStack& right, const FrameMatcher& matcher,
                          const PdmConstants& constants = {});

// `idf[name]`: log(signatures / signatures holding the name).
Similarity tracesim_similarity(const PreparedStack& left, const PreparedStack& right, const FrameMatcher& matcher,
                               const std::vector<double>& idf, const TraceSimConstants& constants = {});

}  // namespace qmx
