// The chain kept as bands, solved for the expected visits of each state.
// A sweep along the flow of a session (by the balance at which the current
// losing run began, then by step) solves every edge but those that lead
// back against it, and those end on a few bands (the wins that reset the
// step). So the unknowns are the visits those edges bring back, one per
// cell of those bands: BiCGSTAB on them, each product a sweep, preconditioned
// by the balance-shift model of the back-flow (band_preconditioner.hpp), down to a
// residual of kTolerance (the residual of the whole system: it is zero off
// those cells). The method at length: docs/solver.md, "How it is solved".
#pragma once
#include "odds/chain/bands.hpp"
#include "odds/chain/flow.hpp"
#include "odds/numeric/bicgstab.hpp"
#include "odds/solve/band_preconditioner.hpp"
#include "odds/solve/solution.hpp"

#include <memory>
#include <vector>

namespace morvane::odds {

// x = (I - P^T)^-1 s for a source s: one visit to the start (the expected
// visits of a session), or any vector over the cells. Each solve starts from
// the back-flow the last one left.
class BandVisits {
public:
    // The chain, or only its steps below `below_step` (Flow); `shared`, the
    // preconditioner of an earlier solve to use instead of measuring one.
    explicit BandVisits(const BandChain& chain, std::int32_t below_step = Flow::kAllSteps,
                        const BandPreconditioner* shared = nullptr);

    // Solves for `source` (chain.cells values; null: the start) down to a
    // residual of `tolerance`; x is then the visits.
    Iterated solve(const double* source, double tolerance = kTolerance);

    // The next solve starts from the back-flow of `other`'s last one, or
    // from `y`.
    void start_from(const BandVisits& other) { y_ = other.y_; }
    void start_from(const std::vector<double>& y) { y_ = y; }
    const std::vector<double>& back_flow() const { return y_; }

    const BandChain& chain() const { return chain_; }
    const std::vector<double>& x() const { return x_; }
    // The preconditioner measured or shared; null when none was needed yet.
    const BandPreconditioner* preconditioner() const { return precondition_; }

private:
    const BandChain& chain_;
    Flow flow_;
    std::unique_ptr<BandPreconditioner> own_;
    const BandPreconditioner* precondition_;
    BandPreconditioner::Workspace shared_work_;  // its buffers, when the model is shared
    std::vector<double> x_, y_, r_;
};

// The visits of a session from the start, and the chain's figures from them.
Solution solve_bands(BandVisits& visits);

// The bands that take back-flow: the unknowns of the iteration, and the
// size of its preconditioner's model.
std::size_t back_bands(const BandChain& chain);

// Whether the band solve suits `chain`: its model holds the back-flow. The
// bands that take back-flow on their own (outside a repeating level) hold
// at most half the cells, and the model's signals are few enough to
// measure.
bool suits_bands(const BandChain& chain);

// The memory the solve of `chain` takes, in bytes (at most).
std::uint64_t solve_bytes(const BandChain& chain);

}  // namespace morvane::odds
