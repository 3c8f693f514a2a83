// The length of a session in rounds: its mean and standard deviation from
// two solves of the chain, and its distribution, round by round, as far as
// its 99th percentile. With v the visits and w = sum t u_t (u_t the states
// after t rounds: the visits' own system with v - e_start for the start),
// E[T] and E[T(T - 1)] are the sums of v and 2w over the states that play
// (docs/solver.md, "The plan's picture").
#pragma once
#include "odds/pace.hpp"
#include "odds/picture/endings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace morvane::odds {

inline constexpr std::array<int, 3> kLengthPercentiles{50, 90, 99};

struct Length {
    double mean = 0.0;
    double sd = 0.0;
    std::array<std::int64_t, kLengthPercentiles.size()> percentiles{};
    // P(T = t) for t = 0 ... the 99th percentile; the rest is longer.
    std::vector<double> distribution;
    double residual = 0.0;  // of the second solve, relative to its source
    bool converged = true;  // the second solve reached its tolerance
};

// The mean and standard deviation from the playing states' sums of v and w.
inline void set_moments(double sum_v, double sum_w, Length& out) {
    out.mean = sum_v;
    const double second = sum_v + 2.0 * sum_w;
    out.sd = std::sqrt(std::max(0.0, second - sum_v * sum_v));
}

// Plays the chain forward round by round: `rounds.playing()` is the
// probability that a session plays round t + 1 (1 - P(T <= t)), and
// `rounds.next()` moves on a round. Stops at the last percentile; by
// Cantelli's inequality that is at most mean + sd sqrt(99) rounds, so the
// cost is known from the moments before it starts.
template <class Rounds>
void add_percentiles(Rounds& rounds, Length& out) {
    std::size_t next = 0;
    double before = 1.0;  // P(T > t - 1)
    for (std::int64_t t = 0;; ++t) {
        const double playing = rounds.playing();
        // The second half of the stage, after its solve: up to the last
        // percentile.
        Pace::at(Stage::Length, 0.5 + 0.5 * std::min(1.0, (1.0 - playing) / (kLengthPercentiles.back() / 100.0)));
        out.distribution.push_back(std::max(before - playing, 0.0));
        before = playing;
        while (next < kLengthPercentiles.size() && 1.0 - playing >= kLengthPercentiles[next] / 100.0 - kDecided) {
            out.percentiles[next++] = t;
        }
        if (next == kLengthPercentiles.size()) return;
        rounds.next();
    }
}

}  // namespace morvane::odds
