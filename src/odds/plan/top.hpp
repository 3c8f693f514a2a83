// Where the chain stops climbing. A losing run climbs a step a round, and
// with stakes that stop growing (flat, capped) nothing else bounds the step:
// the chain holds the steps up to a top step, and what lies above is left
// out (a move past the top leaves the chain; how likely that is, the
// escape, comes out of the same solve) or, when the stakes have settled
// from some step on, merged into one step, with a bound on the error per
// entry (merge_error). The top is raised until either is below
// kEscapeTolerance. Nothing is assumed about the progression beyond the
// steps asked. Why the bounds hold: docs/solver.md, "Stakes that stop
// growing".
#pragma once
#include <cstdint>

namespace morvane::odds {

// The first top: few sessions climb past step 40 but those with the
// longest runs of losses.
inline constexpr std::int64_t kFirstTop = 40;
// Beyond this the climb is refused as too large.
inline constexpr std::int64_t kHighestTop = 100000;
inline constexpr double kEscapeTolerance = 1e-13;

// Above step 2 a round resets the step (4 of 37 pockets), lowers it (8; the
// third such win in a row resets it), keeps it (8) or raises it (17),
// whatever the stakes. From a step, a run reaches the next one up before a
// reset with probability at most kClimb, the root of 8q^2 - 29q + 17 = 0
// (from steps 0 to 2, 25/37, less); it reaches the next one down at most
// with kDescend (the walk's own equations, solved: 0.33638).
inline constexpr double kClimb = 0.7353945037741196;
inline constexpr double kDescend = 0.3364;
// A merged top lies at least kMergeDepth - 1 steps above the step S the
// stakes settled from, and the steps are asked kAhead steps past it: the
// two terms of merge_error.
inline constexpr std::int64_t kMergeDepth = 28;  // kDescend^28 < 6e-14
inline constexpr std::int64_t kAhead = 108;      // 2 kClimb^108 < 1e-14

// The top of the chain: the highest step held on its own, and whether the
// steps above it are held as one (`merged`, as step + 1).
struct Top {
    std::int64_t step = kFirstTop;
    bool merged = false;

    // The step a move from step `from` to step `to` lands on in the chain;
    // -1 when it leaves it (past a top that is not merged).
    std::int64_t land(std::int64_t from, std::int64_t to) const {
        if (!merged) return to > step ? -1 : to;
        if (from > step) return to == 0 ? 0 : step + 1;  // the merged step: only a reset leaves it
        return to > step ? step + 1 : to;
    }
    // The move climbs past the top step (the escape, or an entry to the merged step).
    bool climbs(std::int64_t from, std::int64_t to) const { return from <= step && to > step; }
};

// Powers and counts by plain multiplication, so that a top (and so the
// figures) comes out the same on every platform's library.
inline double power(double base, std::int64_t exponent) {
    double result = 1.0;
    for (std::int64_t k = 0; k < exponent; ++k) result *= base;
    return result;
}

// The fewest factors `factor` that bring `value` to the tolerance.
inline std::int64_t factors_to_tolerance(double value, double factor) {
    std::int64_t count = 0;
    for (; value > kEscapeTolerance; value *= factor) ++count;
    return count;
}

// Past a top that is not merged: the top that should bring the escape below
// the tolerance (the next solve measures it).
inline std::int64_t next_top(std::int64_t top, double escape) {
    if (!(escape < 0.5)) return 2 * top + 1;
    return top + factors_to_tolerance(2.0 * escape, kClimb) + 1;
}

// With a merged top `top`, the stakes the same from `settled` to `asked`:
// the bound on the error of the probability per expected entry.
inline double merge_error(std::int64_t top, std::int64_t settled, std::int64_t asked) {
    return power(kDescend, top - settled + 1) + 2.0 * power(kClimb, asked - top);
}

}  // namespace morvane::odds
