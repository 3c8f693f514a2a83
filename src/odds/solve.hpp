// The chain's figures from the expected number of visits to each state of a
// session that starts in state 0: v solves (I - P^T) v = e_start, and the
// probability of the goal, the expected rounds and the expected final balance
// are the visits weighted by what each state contributes. One system gives
// all three. It is solved by BiCGSTAB, preconditioned by one Gauss-Seidel
// sweep along the flow of the session (the start of the losing run, then
// the step) and a coarse correction, down to a residual of kTolerance.
#pragma once
#include "odds/chain.hpp"

namespace morvane::odds {

struct Solution {
    double win = 0.0;            // probability of the goal, 0 to 1
    double rounds = 0.0;         // expected rounds
    double final_balance = 0.0;  // expected final balance
    // Sum of |e_start - (I - P^T) v|: since every probability lies in [0, 1],
    // it also bounds the error of `win`.
    double residual = 0.0;
    std::int64_t iterations = 0;
    bool converged = false;
    // False when some state can never leave play: some session goes on for
    // ever and the system has no solution (nothing else is set).
    bool absorbing = true;
};

constexpr double kTolerance = 1e-12;
constexpr std::int64_t kMaxIterations = 2000;

Solution solve(const Chain& chain);

}  // namespace morvane::odds
