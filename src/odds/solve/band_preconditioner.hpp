// A preconditioner for (I - K) y = c, K = B L^-1 the back-flow of one sweep.
// Away from the bounds of play a session does the same from every balance,
// so what one visit brings back depends only on the distance between the
// cells. K is taken as that convolution, measured by a sweep from one cell
// in the middle of each band that takes back-flow, and (I - K)^-1 is applied
// frequency by frequency over a periodic range of cells (one small matrix
// per frequency). Only the bounds are left to the iteration. With the usual
// progressions four bands take back-flow (step 0 in each straight-win
// class). Where the stakes stop growing, the wins that lower the step lead
// back at every step past the cap: those bands repeat one level (the same
// rules step after step), and each level is one signal of the model, its
// bands' back-flow summed (docs/solver.md, "How capped plans are solved").
// When there are too many signals for the table, the model keeps those
// that take the most.
#pragma once
#include "odds/chain/bands.hpp"
#include "odds/chain/flow.hpp"
#include "odds/numeric/fourier.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace morvane::odds {

class BandPreconditioner {
public:
    // `residual`, the first residual of the system, says which bands take
    // the most back-flow: when there are too many to model together, those.
    // `x` (chain.cells values) is where the measuring sweeps go.
    BandPreconditioner(const BandChain& chain, const Flow& flow, const std::vector<double>& residual,
                    std::vector<double>& x);

    // The buffers an apply works in: a solve that shares the model with
    // solves on other threads (the exposure's) keeps its own.
    struct Workspace {
        std::vector<Complex> work, scratch, spectrum;
        std::vector<double> level;  // each level's sum, cell by cell, as it came in
    };
    Workspace workspace() const;

    // out = the approximate (I - K)^-1 in, both back-flow vectors; in the
    // model's own buffers, or in `w`.
    void apply(const double* in, double* out) const { apply(in, out, own_); }
    void apply(const double* in, double* out, Workspace& w) const;
    std::size_t back_cells() const { return back_cells_; }
    // Whether some signal is a repeating level (capped and flat plans).
    bool models_levels() const { return level_cells_ > 0; }

    // The most memory the model of `chain` takes, in bytes.
    static std::uint64_t bytes_at_most(const BandChain& chain);

    // A band that takes back-flow: cells [low, high), cell `low` at index
    // `at` of a back-flow vector.
    struct Member {
        std::int64_t low, high;
        std::size_t at;
    };
    // One signal of the model: one band, or bands of one repeating level
    // (equal rules at consecutive steps) taken together, their back-flow
    // summed cell by cell (a correction goes back to them shared equally
    // among those that hold the cell). Cell c sits at position c - first_.
    struct Signal {
        std::int64_t low, high;  // the members' hull
        std::vector<Member> members;
        // How many members hold cell c.
        double holding(std::int64_t c) const;
        std::vector<double> share;  // 1 / holding(c) from cell low on, for a level
        std::size_t sum_at = 0;     // where the level's sum sits in Workspace::level
    };
    // The signals of `chain`'s model, before any are left out: a signal per
    // band that takes back-flow, or per repeating level of such bands.
    static std::vector<Signal> signals_of(const BandChain& chain);

private:
    // Entries of the table of matrices per frequency: at least this many, or
    // sixteen per cell of the chain.
    static constexpr std::size_t kSmallestBudget = std::size_t{1} << 21;
    // Each band modelled costs a measuring sweep: no more than this many.
    static constexpr std::size_t kMostModelled = 128;
    static double budget(const BandChain& chain);
    static std::vector<Signal> choose(const BandChain& chain, const std::vector<double>& residual);

    // Signals 2p and 2p + 1 as the real and imaginary parts of pair p; each
    // level's sum also into `work`.
    void pack(const double* in, Complex* pairs, std::size_t count, Workspace& work) const;
    // The model's answer into `out`; `in` is what it answered.
    void unpack(const Complex* pairs, const double* in, double* out, const Workspace& work) const;
    // Where a signal's values sit among the pairs' real and imaginary parts
    // (every second double from there on).
    std::size_t part(std::size_t j, std::int64_t c) const {
        return 2 * ((j / 2) * fourier_.size() + static_cast<std::size_t>(c - first_)) + j % 2;
    }
    std::size_t back_cells_;
    std::vector<Signal> signals_;
    // The back-flow cells of the bands left out of the model, [from, to):
    // an apply copies them as they are (the others it writes anyway).
    std::vector<std::pair<std::size_t, std::size_t>> left_out_;
    std::size_t level_cells_ = 0;  // the levels' hulls together
    std::int64_t first_ = 0;
    Fourier fourier_;
    std::size_t m_ = 0;  // signals
    // (I - K^(k))^-1 for frequencies k = 0 ... size / 2, m x m each, row
    // major (empty: no preconditioning).
    std::vector<std::complex<float>> inverse_;
    mutable Workspace own_;
};

}  // namespace morvane::odds
