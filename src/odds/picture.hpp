// The whole picture of a plan that one call of the solver gives: the
// figures of the visits (solution.hpp), how sessions end, what they stake
// in all and, when asked for, how long they last and how deep they go.
#pragma once
#include "odds/bicgstab.hpp"
#include "odds/endings.hpp"
#include "odds/exposure.hpp"
#include "odds/length.hpp"
#include "odds/solution.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::odds {

// The parts beyond the visits' own figures that cost further solves.
struct Parts {
    bool length = false;    // a second solve and the rounds up to the 99th percentile
    bool exposure = false;  // a solve per step
};

// What the figures need of the plan, as plain numbers.
struct Facts {
    std::int64_t start = 0;               // initial balance, cents
    std::vector<std::int64_t> stake;      // total stake of each step, cents
};

struct Picture {
    Solution solution;
    FinalBalances final_balances;
    double wagered = 0.0;  // expected total staked per session
    std::optional<Length> length;
    std::optional<Exposure> exposure;

    // Every solve reached its tolerance (the length's relative to its source).
    bool converged() const {
        return solution.converged && (!length || length->residual <= kTolerance) &&
               (!exposure || exposure->residual <= kTolerance);
    }
};

}  // namespace morvane::odds
