// A ladder solved backwards: from every state, the probability of reaching
// the goal, the expected number of rounds and the expected gain, the three
// at once. One sweep against the flow of a session (by the balance at which
// the losing run began, highest first, then by step) gives every state from
// those swept before it, except through the moves that lead against that
// order (the wins that restart the progression from a lower run); the
// values those moves read are the unknowns, and BiCGSTAB solves for them,
// one sweep per product, the three figures in lockstep. Touches no Python
// object: the caller runs it without the interpreter's lock. It hands its
// work to the thread's Pace, whose signal handlers and progress callback
// may end it with an exception.
#pragma once
#include "odds/ladder/ladder.hpp"

#include <cstdint>
#include <vector>

namespace morvane::odds {

struct LadderSolution {
    // From each cell of the ladder at step 0, straight-win class 0.
    std::vector<double> win;     // probability of the goal, 0 to 1
    std::vector<double> rounds;  // expected rounds
    std::vector<double> gain;    // expected final balance less the start, in cents
    // A bound on the error of `win` from any state: the largest residual
    // times the largest expected number of rounds.
    double residual = 0.0;
    std::int64_t iterations = 0;
    bool converged = false;
};

LadderSolution solve_ladder(const Ladder& ladder);

}  // namespace morvane::odds
