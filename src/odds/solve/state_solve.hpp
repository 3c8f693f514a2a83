// The chain's figures from the expected number of visits to each state of a
// session that starts in state 0: v solves (I - P^T) v = e_start, and the
// probability of the goal, the expected rounds and the expected final balance
// are the visits weighted by what each state contributes. One system gives
// all three. It is solved by BiCGSTAB, preconditioned by one Gauss-Seidel
// sweep along the flow of the session (the start of the losing run, then
// the step) and a coarse correction, down to a residual of kTolerance.
#pragma once
#include "odds/chain/state_chain.hpp"
#include "odds/numeric/bicgstab.hpp"
#include "odds/solve/solution.hpp"

#include <memory>
#include <vector>

namespace morvane::odds {

// x = (I - P^T)^-1 b for a source b: one visit to the start, or any vector
// over the states.
class StateVisits {
public:
    explicit StateVisits(const StateChain& chain);
    ~StateVisits();

    // False when some state can never leave play: some session goes on for
    // ever and the system has no solution (solve must not be called).
    bool absorbing() const { return absorbing_; }
    // Solves for `source` (one value per state; null: the start) down to a
    // residual of `tolerance`; x is then the visits, by state.
    Iterated solve(const std::vector<double>* source, double tolerance = kTolerance);

    const StateChain& chain() const { return chain_; }
    const std::vector<double>& x() const { return x_; }

private:
    struct Solver;
    const StateChain& chain_;
    std::unique_ptr<Solver> solver_;
    bool absorbing_ = false;
    std::vector<double> x_;
};

// The visits of a session from the start, and the chain's figures from them
// (nothing but `absorbing` when some session never ends).
Solution solve_states(StateVisits& visits);

}  // namespace morvane::odds
