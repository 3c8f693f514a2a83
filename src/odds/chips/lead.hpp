// The chips' lead over the books in one round. The table pays every
// winning chip 2 to 1 (its stake back threefold), whatever the step, while
// the books credit by the strategy's settlement: nothing for a column at
// step 2 or below, and every credit formed from the progression rather than
// from the stake placed. So over a round the chips move by
// 3 x each winning stake - both stakes, the books by the outcome's offset,
// and the lead is the difference. A books outcome at step 2 or below holds
// two pocket classes the table tells apart (the dozen win: with or without
// the column; the loss: the column alone, or nothing).
#pragma once
#include "odds/plan/step_rules.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvane::odds {

// The two stakes of a step as placed, in cents.
struct StepStakes {
    std::int64_t dozen = 0;
    std::int64_t column = 0;
};

struct LeadClass {
    int pockets;        // of 37
    std::int64_t lead;  // the chips' move less the books', cents
};

struct LeadClasses {
    int count = 0;
    std::array<LeadClass, 2> of{};

    // Sums over the classes of pockets / 37 times the lead, its square, or
    // 1 where the lead is zero (the share that keeps the lead).
    double mean() const;
    double square() const;
    double keeps() const;
};

// The classes behind outcome `k` of outcomes(step), whose books move the
// balance by `offset` cents.
LeadClasses lead_classes(const StepStakes& stakes, std::int64_t step, std::size_t k, std::int64_t offset);

}  // namespace morvane::odds
