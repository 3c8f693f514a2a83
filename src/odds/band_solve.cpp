#include "odds/band_solve.hpp"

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

}  // namespace

Solution solve(const BandChain& chain) {
    // Every state can leave play: a run of losses climbs a step each round,
    // and the states are finite, so some run of losses ends the session.
    Solution out;
    const Flow flow(chain);
    const std::size_t n = chain.back_cells;
    std::vector<double> x(chain.cells);
    // (I - K) y = B L^-1 e with K = B L^-1: y the visits brought back.
    std::vector<double> y(n, 0.0), r(n);
    // result = (I - K) in
    auto apply = [&](const std::vector<double>& in, std::vector<double>& result) {
        flow.sweep(in.data(), false, x.data());
        flow.gather(x.data(), result.data());
        for (std::size_t i = 0; i < n; ++i) result[i] = in[i] - result[i];
    };
    // The true residual B x - y with x = L^-1 (e + y), x left for the figures.
    auto true_residual = [&] {
        flow.sweep(y.data(), true, x.data());
        flow.gather(x.data(), r.data());
        for (std::size_t i = 0; i < n; ++i) r[i] -= y[i];
        return norm1(r);
    };
    double residual = true_residual();
    auto finish = [&] {
        out.residual = residual;
        out.converged = residual <= kTolerance;
        add_figures(chain, x, out);
        return out;
    };
    if (residual <= kTolerance) return finish();  // the sweep alone solved it
    // Its measuring sweeps go through x: the iteration ends with a sweep.
    const InteriorInverse precondition(chain, flow, r, x);
    // Only now, with the preconditioner's own work done with.
    std::vector<double> shadow(n), p(n), v(n), s(n), t(n), p_hat(n), s_hat(n);
    while (residual > kTolerance && out.iterations < kMaxIterations) {
        // BiCGSTAB preconditioned on the right (its r is the true residual
        // up to rounding), restarted from the true residual when it breaks
        // down or its recurrence has drifted.
        shadow = r;
        double rho = 1.0, alpha = 1.0, omega = 1.0;
        std::fill(p.begin(), p.end(), 0.0);
        std::fill(v.begin(), v.end(), 0.0);
        while (residual > kTolerance && out.iterations < kMaxIterations) {
            ++out.iterations;
            const double rho_next = dot(shadow, r);
            if (rho_next == 0.0 || omega == 0.0) break;
            const double beta = (rho_next / rho) * (alpha / omega);
            rho = rho_next;
            for (std::size_t i = 0; i < n; ++i) p[i] = r[i] + beta * (p[i] - omega * v[i]);
            precondition.apply(p.data(), p_hat.data());
            apply(p_hat, v);
            const double sv = dot(shadow, v);
            if (sv == 0.0) break;
            alpha = rho / sv;
            for (std::size_t i = 0; i < n; ++i) s[i] = r[i] - alpha * v[i];
            precondition.apply(s.data(), s_hat.data());
            apply(s_hat, t);
            const double tt = dot(t, t);
            omega = tt == 0.0 ? 0.0 : dot(t, s) / tt;
            for (std::size_t i = 0; i < n; ++i) {
                y[i] += alpha * p_hat[i] + omega * s_hat[i];
                r[i] = s[i] - omega * t[i];
            }
            residual = norm1(r);
        }
        residual = true_residual();
    }
    return finish();
}

}  // namespace morvane::odds
