#include "odds/band_solve.hpp"

#include "odds/bicgstab.hpp"
#include "odds/flow.hpp"
#include "odds/interior.hpp"
#include "odds/vectors.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane::odds {

namespace {

// The chain's figures from the visits x.
void add_figures(const BandChain& chain, const std::vector<double>& x, Solution& out) {
    for (const Band& band : chain.bands) {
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
                if (c >= m.in_low && c < m.in_high) continue;
                if (c >= m.reached_from) win += m.weight;
                final_balance += m.weight * (static_cast<double>(cents + m.offset) / 100.0);
            }
            out.win += visits * win;
            out.final_balance += visits * final_balance;
        }
    }
}

// The true residual B x - y of the back-flow y, with x = L^-1 (e + y) left
// for the figures; gives its 1-norm.
double true_residual(const Flow& flow, const std::vector<double>& y, std::vector<double>& r, std::vector<double>& x) {
    flow.sweep(y.data(), true, x.data());
    flow.gather(x.data(), r.data());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] -= y[i];
    return norm1(r);
}

// (I - K) y = B L^-1 e, K = B L^-1, with the interior inverse as its
// preconditioner, as BiCGSTAB takes it. Each product is a sweep, through x.
class BackFlowSystem {
public:
    using Hat = std::vector<double>;

    BackFlowSystem(const Flow& flow, const InteriorInverse& precondition, std::vector<double>& x)
        : flow_(flow), precondition_(precondition), x_(x) {}

    Hat hat() const { return Hat(back_cells()); }

    template <class Form, class Each>
    void product(Form&& form, std::vector<double>& in, Hat& hat, std::vector<double>& out, Each&& each) const {
        const std::size_t n = in.size();
        for (std::size_t i = 0; i < n; ++i) in[i] = form(i);
        precondition_.apply(in.data(), hat.data());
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

    double restart(const std::vector<double>& y, std::vector<double>& r) const {
        return true_residual(flow_, y, r, x_);
    }

private:
    std::size_t back_cells() const { return precondition_.back_cells(); }

    const Flow& flow_;
    const InteriorInverse& precondition_;
    std::vector<double>& x_;
};

}  // namespace

Solution solve(const BandChain& chain) {
    // Every state can leave play: a run of losses climbs a step each round,
    // and the states are finite, so some run of losses ends the session.
    Solution out;
    const Flow flow(chain);
    std::vector<double> x(chain.cells);
    // y: the visits brought back.
    std::vector<double> y(chain.back_cells, 0.0), r(chain.back_cells);
    out.residual = true_residual(flow, y, r, x);
    // Unless the sweep alone solved it. The preconditioner's measuring sweeps
    // go through x; the iteration ends with a sweep that leaves the figures'.
    if (out.residual > kTolerance) {
        const InteriorInverse precondition(chain, flow, r, x);
        const Iterated done = bicgstab(BackFlowSystem(flow, precondition, x), y, r, out.residual);
        out.residual = done.residual;
        out.iterations = done.iterations;
    }
    out.converged = out.residual <= kTolerance;
    add_figures(chain, x, out);
    return out;
}

}  // namespace morvane::odds
