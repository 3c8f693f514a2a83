// Exposure: for each step a session can stake at, the probability that it
// ever stakes at that step or deeper. The step rises only by one, through
// a lost round, so a session stakes at a step k or deeper exactly when it
// once enters step k at a balance that covers its stakes: the first passage
// into step k, found in the chain cut at step k (a session that enters it
// leaves the chain there), one solve per step.
#pragma once
#include "odds/numeric/bicgstab.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace morvane::odds {

struct StepExposure {
    std::int32_t step;
    double probability;  // 0 to 1: ever stakes at this step or deeper
};

struct Exposure {
    std::vector<StepExposure> steps;  // from step 0 up to the deepest a session can stake at
    double residual = 0.0;            // the largest of the solves'
    bool converged = true;            // every solve reached its tolerance
    std::int64_t iterations = 0;      // all solves together
};

// The solve of the chain cut at one step: the probability of entering it.
struct CutSolve {
    double probability = 0.0;
    Iterated done{};
};

// The exposure from the cut solves of steps 1, 2, ... in turn; `plays`:
// some round is played at all (step 0 then has probability 1).
inline Exposure exposure_of(const std::vector<CutSolve>& cuts, bool plays) {
    Exposure out;
    if (plays) out.steps.push_back(StepExposure{0, 1.0});
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const Iterated& done = cuts[i].done;
        out.residual = std::max(out.residual, done.residual);
        out.converged = out.converged && done.converged();
        out.iterations += done.iterations;
        out.steps.push_back(StepExposure{static_cast<std::int32_t>(i) + 1, cuts[i].probability});
    }
    return out;
}

}  // namespace morvane::odds
