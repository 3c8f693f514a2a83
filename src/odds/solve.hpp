// The chain's figures from the expected number of visits to each state of a
// session that starts in state 0: v solves (I - P^T) v = e_start, and the
// probability of the goal, the expected rounds and the expected final balance
// are the visits weighted by what each state contributes. One system gives
// all three. It is solved by BiCGSTAB, preconditioned by one Gauss-Seidel
// sweep along the flow of the session (the start of the losing run, then
// the step) and a coarse correction, down to a residual of kTolerance.
#pragma once
#include "odds/chain.hpp"
#include "odds/solution.hpp"

namespace morvane::odds {

Solution solve(const Chain& chain);

}  // namespace morvane::odds
