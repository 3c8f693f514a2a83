#include "odds/solve/band_solve.hpp"

#include "odds/numeric/vectors.hpp"
#include "odds/pace.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane::odds {

namespace {

// The chain's figures from the visits x.
void add_figures(const BandChain& chain, const std::vector<double>& x, Solution& out) {
    Tally tally;
    for (const Band& band : chain.bands) {
        tally(band.size() * static_cast<std::int64_t>(1 + band.moves.size()));
        for (std::int64_t c = band.low; c < band.high; ++c) {
            const double visits = x[band.base + static_cast<std::size_t>(c - band.low)];
            const std::int64_t cents = chain.origin + (chain.low + c) * chain.grid;
            if (c < band.playable_from) {
                out.final_balance += visits * (static_cast<double>(cents) / 100.0);
                continue;
            }
            out.rounds += visits;
            double win = 0.0, final_balance = 0.0;
            for (const BandMove& m : band.moves) {
                if (c >= m.in_low && c < m.in_high) {
                    if (m.above) out.escape += visits * m.weight;  // it leaves the chain, still in play
                    continue;
                }
                if (c >= m.reached_from) win += m.weight;
                final_balance += m.weight * (static_cast<double>(cents + m.offset) / 100.0);
            }
            out.win += visits * win;
            out.final_balance += visits * final_balance;
        }
    }
}

// What the system is solved for: one visit to the start, or a source.
struct Source {
    const double* cells;  // null: the start
    bool start() const { return cells == nullptr; }
};

// The true residual B x - y of the back-flow y, with x = L^-1 (s + y) left
// for the figures; gives its 1-norm and that of x.
Restarted true_residual(const Flow& flow, Source s, const std::vector<double>& y, std::vector<double>& r,
                        std::vector<double>& x) {
    flow.sweep(y.data(), s.start(), x.data(), s.cells);
    flow.gather(x.data(), r.data());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] -= y[i];
    return {norm1(r), norm1(x)};
}

// (I - K) y = B L^-1 s, K = B L^-1, with the band preconditioner as its
// preconditioner, as BiCGSTAB takes it. Each product is a sweep, through x.
class BackFlowSystem {
public:
    using Hat = std::vector<double>;

    // `work`: the preconditioner's buffers for this solve, or null for its own.
    BackFlowSystem(const Flow& flow, const BandPreconditioner& precondition, BandPreconditioner::Workspace* work,
                   Source source, std::vector<double>& x)
        : flow_(flow), precondition_(precondition), work_(work), source_(source), x_(x) {}

    Hat hat() const { return Hat(precondition_.back_cells()); }

    template <class Form, class Each>
    void product(Form&& form, std::vector<double>& in, Hat& hat, std::vector<double>& out, Each&& each) const {
        const std::size_t n = in.size();
        for (std::size_t i = 0; i < n; ++i) in[i] = form(i);
        if (work_ != nullptr) {
            precondition_.apply(in.data(), hat.data(), *work_);
        } else {
            precondition_.apply(in.data(), hat.data());
        }
        // out = (I - K) hat
        flow_.sweep(hat.data(), false, x_.data());
        flow_.gather(x_.data(), out.data());
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = hat[i] - out[i];
            each(i, out[i]);
        }
    }

    template <class Each>
    void advance(std::vector<double>& y, double alpha, const Hat& p, double omega, const Hat& s, Each&& each) const {
        for (std::size_t i = 0; i < y.size(); ++i) {
            y[i] += alpha * p[i] + omega * s[i];
            each(i);
        }
    }

    // The total of the visits y leads to, x = L^-1 (s + y): one sweep.
    // Only models with repeating levels ask for it (bicgstab.hpp: their
    // visits are many times the first sweep's); without them the iteration
    // stops on the goal of the start's visits, as it always has.
    double visits(const std::vector<double>& y) const {
        if (!precondition_.models_levels()) return 0.0;
        flow_.sweep(y.data(), source_.start(), x_.data(), source_.cells);
        return norm1(x_);
    }

    Restarted restart(const std::vector<double>& y, std::vector<double>& r) const {
        return true_residual(flow_, source_, y, r, x_);
    }

private:
    const Flow& flow_;
    const BandPreconditioner& precondition_;
    BandPreconditioner::Workspace* work_;
    Source source_;
    std::vector<double>& x_;
};

}  // namespace

std::size_t back_bands(const BandChain& chain) {
    return static_cast<std::size_t>(std::count_if(chain.bands.begin(), chain.bands.end(),
                                                  [](const Band& band) { return band.back_base >= 0; }));
}

bool suits_bands(const BandChain& chain) {
    // Measured on plans whose wins lead back against the flow at every step
    // (flat or capped stakes, stakes that round to nothing): the band solve
    // gains while at most half the cells take back-flow outside repeating
    // levels, in signals its model holds.
    const std::vector<BandPreconditioner::Signal> signals = BandPreconditioner::signals_of(chain);
    std::size_t alone = 0;
    for (const auto& signal : signals) {
        if (signal.members.size() == 1) alone += static_cast<std::size_t>(signal.high - signal.low);
    }
    return 2 * alone <= chain.cells && signals.size() <= 128;
}

std::uint64_t solve_bytes(const BandChain& chain) {
    std::size_t edges = 0;
    for (const Band& band : chain.bands) edges += band.ahead.size() + band.self.size() + band.behind.size();
    // The visits of every cell (and which are reached); the back-flow
    // vectors (y, r and the iteration's seven); the sweep's own copy of the
    // edges; the model.
    return 9 * static_cast<std::uint64_t>(chain.cells) + 9 * 8 * static_cast<std::uint64_t>(chain.back_cells) +
           64 * static_cast<std::uint64_t>(edges + chain.bands.size()) + BandPreconditioner::bytes_at_most(chain);
}

BandVisits::BandVisits(const BandChain& chain, std::int32_t below_step, const BandPreconditioner* shared)
    : chain_(chain), flow_(chain, below_step), precondition_(shared), x_(chain.cells), y_(chain.back_cells, 0.0),
      r_(chain.back_cells) {}

Iterated BandVisits::solve(const double* source, double tolerance) {
    // Every state can leave play or the chain: a run of losses climbs a step
    // each round up to the top step (a plan that moves nothing is refused
    // before), so some run of losses ends the session or climbs past it.
    const Source s{source};
    const Restarted first = true_residual(flow_, s, y_, r_, x_);
    Iterated done{first.residual, morvane::odds::tolerance(first.visits, tolerance), 0};
    // Unless the sweep alone solved it. The preconditioner's measuring sweeps
    // go through x; the iteration ends with a sweep that leaves the visits.
    if (!done.converged()) {
        if (precondition_ == nullptr) {
            own_ = std::make_unique<BandPreconditioner>(chain_, flow_, r_, x_);
            precondition_ = own_.get();
        }
        // A shared model may serve solves on other threads at once: this
        // one applies it in buffers of its own.
        if (own_ == nullptr && shared_work_.work.empty()) shared_work_ = precondition_->workspace();
        done = bicgstab(BackFlowSystem(flow_, *precondition_, own_ == nullptr ? &shared_work_ : nullptr, s, x_), y_,
                        r_, first, tolerance);
    }
    return done;
}

Solution solve_bands(BandVisits& visits) {
    Solution out;
    const Iterated done = visits.solve(nullptr);
    out.residual = done.residual;
    out.iterations = done.iterations;
    out.converged = done.converged();
    add_figures(visits.chain(), visits.x(), out);
    return out;
}

}  // namespace morvane::odds
