/*
 * Scores how alike two stacks are by finding the best order-keeping alignment of their frames and
 * dividing what it earns by a total that bounds it. Both metrics return an empty result for
 * differing tags or an empty stack, then hand best_alignment their own gain function, so they
 * differ only in what a pair is worth and in the divisor. The alignment asks the FrameMatcher
 * which frames may pair, fills its table once and walks back through the recorded moves. No state
 * is kept between calls.
 */
#include "grouping/stack_similarity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qmx {

namespace {

// The best order-keeping alignment of matching frames, each pair worth
// gain(i, j): its total and its pairs. The table holds (n + 1) x (m + 1)
// totals and the move that made each; the pairs are read back from the
// moves, never by comparing totals again (a sum held in a wider register,
// as x87 code holds it, need not equal the one stored). Ties go to the
// pair, then to the frame left out on the left: the same pairs for the
// same stacks.
template <class Gain>
Similarity best_alignment(const PreparedStack& left, const PreparedStack& right, const FrameMatcher& matcher,
                          Gain gain) {
    enum Move : std::uint8_t { PAIR, SKIP_LEFT, SKIP_RIGHT };
    const std::size_t n = left.frames.size();
    const std::size_t m = right.frames.size();
    // Row 0 and column 0 stand for an empty prefix and stay 0, so cell (i, j) covers the first i
    // left and j right frames, and frame indexes are one less than table indexes.
    std::vector<double> total((n + 1) * (m + 1), 0.0);
    std::vector<std::uint8_t> moves((n + 1) * (m + 1), SKIP_LEFT);
    const auto cell = [&](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            double best = total[cell(i - 1, j)];
            std::uint8_t move = SKIP_LEFT;
            // Strictly greater, so on equal totals the move stays SKIP_LEFT; the >= below lets a
            // pair win its ties.
            if (const double other = total[cell(i, j - 1)]; other > best) {
                best = other;
                move = SKIP_RIGHT;
            }
            if (matcher.matches(left.frames[i - 1], right.frames[j - 1])) {
                const double paired = total[cell(i - 1, j - 1)] + gain(i - 1, j - 1);
                if (paired >= best) {
                    best = paired;
                    move = PAIR;
                }
            }
            total[cell(i, j)] = best;
            moves[cell(i, j)] = move;
        }
    }
    Similarity result;
    result.score = total[cell(n, m)];
    std::size_t i = n, j = m;
    // Once either side is used up no pair can follow, so the border cells' moves are never read.
    while (i > 0 && j > 0) {
        switch (moves[cell(i, j)]) {
            case PAIR:
                result.pairs.push_back({i - 1, j - 1});
                --i;
                --j;
                break;
            case SKIP_LEFT:
                --i;
                break;
            default:
                --j;
                break;
        }
    }
    std::reverse(result.pairs.begin(), result.pairs.end());
    return result;
}

}  // namespace

std::string_view metric_name(Metric metric) {
    switch (metric) {
        case Metric::pdm:
            return "pdm";
        case Metric::tracesim:
            return "tracesim";
    }
    return "pdm";
}

// The binary search needs each place's names sorted. A place beyond the table has no known names
// and is passed over.
bool FrameMatcher::named_at(const PreparedFrame& unnamed, std::uint32_t name) const {
    for (const std::uint32_t place : unnamed.places) {
        if (place >= names_at_->size()) continue;
        const std::vector<std::uint32_t>& names = (*names_at_)[place];
        if (std::binary_search(names.begin(), names.end(), name)) return true;
    }
    return false;
}

bool FrameMatcher::matches(const PreparedFrame& left, const PreparedFrame& right) const {
    if (left.name == right.name) return true;
    // Two named frames are decided by their names alone; places count only when at least one side
    // is unnamed.
    if (left.named && right.named) return false;
    if (left.named) return named_at(right, left.name);
    if (right.named) return named_at(left, right.name);
    for (const std::uint32_t place : left.places) {
        if (std::find(right.places.begin(), right.places.end(), place) != right.places.end()) return true;
    }
    return false;
}

Similarity pdm_similarity(const PreparedStack& left, const PreparedStack& right, const FrameMatcher& matcher,
                          const PdmConstants& constants) {
    if (left.tag != right.tag || left.frames.empty() || right.frames.empty()) return {};
    Similarity result = best_alignment(left, right, matcher, [&](std::size_t i, std::size_t j) {
        // The positions are unsigned, so the smaller is taken from the larger; the other way round
        // would wrap to a huge distance.
        const double apart = i > j ? static_cast<double>(i - j) : static_cast<double>(j - i);
        return std::exp(-constants.position * static_cast<double>(std::min(i, j))) *
               std::exp(-constants.offset * apart);
    });
    // The sum a stack earns against itself, where frame k pairs with frame k. With the default
    // constants and a shorter length of 2 it is 1 + 0.607 = 1.607; a lone pair (0, 1) earns
    // exp(-0.13) = 0.878 and scores about 0.55.
    double whole = 0;
    const std::size_t shorter = std::min(left.frames.size(), right.frames.size());
    for (std::size_t k = 0; k < shorter; ++k) whole += std::exp(-constants.position * static_cast<double>(k));
    result.score = std::min(1.0, result.score / whole);
    return result;
}

Similarity tracesim_similarity(const PreparedStack& left, const PreparedStack& right, const FrameMatcher& matcher,
                               const std::vector<double>& idf, const TraceSimConstants& constants) {
    if (left.tag != right.tag || left.frames.empty() || right.frames.empty()) return {};
    const auto weights = [&](const PreparedStack& stack) {
        std::vector<double> weight;
        for (std::size_t i = 0; i < stack.frames.size(); ++i) {
            const std::uint32_t name = stack.frames[i].name;
            // A name beyond the idf table counts as one every stack holds: rarity 0, which the
            // default constants turn into a factor of 1 / (1 + e) = 0.27.
            const double rarity = name < idf.size() ? idf[name] : 0.0;
            const double global = 1.0 / (1.0 + std::exp(-constants.beta * (rarity - constants.gamma)));
            weight.push_back(std::pow(1.0 / (1.0 + static_cast<double>(i)), constants.alpha) * global);
        }
        return weight;
    };
    const std::vector<double> left_weight = weights(left);
    const std::vector<double> right_weight = weights(right);
    Similarity result = best_alignment(left, right, matcher, [&](std::size_t i, std::size_t j) {
        // Doubled because the divisor adds up both stacks: identical stacks keep their whole
        // weight twice and score 1.
        return 2.0 * std::min(left_weight[i], right_weight[j]);
    });
    double whole = 0;
    for (const double w : left_weight) whole += w;
    for (const double w : right_weight) whole += w;
    // The weights can underflow to 0 with extreme constants, and 0 / 0 would give NaN; the min
    // takes off rounding above 1.
    result.score = whole > 0 ? std::min(1.0, result.score / whole) : 0.0;
    return result;
}

}  // namespace qmx
