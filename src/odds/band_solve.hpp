// The chain kept as bands, solved for the expected visits of each state.
// A sweep along the flow of a session (by the balance at which the current
// losing run began, then by step) solves every edge but those that lead
// back against it, and those end on a few bands (the wins that reset the
// step). So the unknowns are the visits those edges bring back, one per
// cell of those bands: BiCGSTAB on them, each product a sweep, preconditioned
// by the balance-shift model of the back-flow (interior.hpp), down to a
// residual of kTolerance (the residual of the whole system: it is zero off
// those cells).
#pragma once
#include "odds/bands.hpp"
#include "odds/solution.hpp"

namespace morvane::odds {

Solution solve(const BandChain& chain);

}  // namespace morvane::odds
