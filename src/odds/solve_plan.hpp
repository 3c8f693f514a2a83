// A plan solved: the chain built up to a top step (bands, or state by state
// when asked or when the bands cannot hold it), checked against the limits,
// solved, and built again higher while sessions climb past the top too
// often; then the rest of its picture from the chain that stands. A band
// solve that stalls short of its tolerance is done again state by state
// where that fits (and the other way round); figures that no solve stands
// behind are refused (PlanNotConverged), never returned.
#pragma once
#include "odds/picture/picture.hpp"
#include "odds/plan/limits.hpp"
#include "odds/plan/plan.hpp"

#include <cstddef>
#include <cstdint>

namespace morvane::odds {

struct Options {
    bool reduce_grid;
    bool per_state;
    Limits limits;
    Parts parts;
};

struct Answer {
    // Its solution's residual includes what the top leaves out.
    Picture picture;
    std::size_t states = 0;
    std::int64_t grid = 0;
};

// `plan` must be in play (a session that ends before its first round asks
// nothing).
Answer solve_plan(Plan& plan, const Options& options);

}  // namespace morvane::odds
