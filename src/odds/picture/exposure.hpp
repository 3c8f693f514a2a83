// Exposure: for each step a session can stake at, the probability that it
// ever stakes at that step or deeper. The step rises only by one, through
// a lost round, so a session stakes at a step k or deeper exactly when it
// once enters step k at a balance that covers its stakes: the first passage
// into step k, found in the chain cut at step k (a session that enters it
// leaves the chain there), one solve per step.
#pragma once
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

}  // namespace morvane::odds
