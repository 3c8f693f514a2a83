// What the table's chips did in the sessions the books stop: final chips =
// final books + L, where L, the chips' lead, grows each round by the lead
// of its outcome (lead.hpp). The moments come from one more solve of the
// chain's own system: with v the visits and m = E[sum over visits of the
// lead before the visit], m solves (I - P^T) m = r, r(s') the sum over the
// edges into s' of v(s) p_o lead_o; then E[L] = sum v E[d], E[L^2] =
// sum (2 m E[d] + v E[d^2]) over the states that play, and E[result L] the
// exits weighted by (m + v lead_o) p_o. The distribution comes level by
// level of L where L never falls (levels.hpp). At length: docs/solver.md,
// "The chips".
#pragma once
#include "odds/picture/endings.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace morvane::odds {

// The percentiles of the chips' result the figures give (in percent).
inline constexpr std::array<int, 3> kChipsPercentiles{5, 50, 95};

struct ChipsDistribution {
    std::vector<std::pair<std::int64_t, double>> results;  // chips result in cents, probability; by result
    std::array<std::int64_t, kChipsPercentiles.size()> percentiles{};
    double ahead = 0.0;  // probability of a result above zero
};

struct Chips {
    double mean = 0.0;    // expected chips result, cents
    double second = 0.0;  // its second moment, cents squared
    double residual = 0.0;  // the moments' solve relative to its source, plus the distribution's
    bool converged = true;
    // Set when the distribution was found; else `refused` says why.
    bool has_distribution = false;
    ChipsDistribution distribution;
    std::string refused;
};

// The sums over the chain that give the moments, in cents: E[L], E[L^2] and
// E[R L] with R the books' result.
struct LeadSums {
    double lead = 0.0, lead_square = 0.0, result_lead = 0.0;
};

// The chips' moments from the books' final balances and the lead's sums.
void set_moments(const FinalBalances& books, std::int64_t start, const LeadSums& sums, Chips& out);

// Sums the probabilities found for the same result, in order of result.
void sum_same_results(std::vector<std::pair<std::int64_t, double>>& found);

// The distribution from every (result, probability) found, in any order
// and with repeats.
ChipsDistribution summarise(std::vector<std::pair<std::int64_t, double>> found);

}  // namespace morvane::odds
