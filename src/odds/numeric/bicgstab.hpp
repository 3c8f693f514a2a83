// Right-preconditioned BiCGSTAB, the iteration both solvers run: from the
// residual r of the start y, it improves y until the 1-norm of the residual
// is at most the tolerance or kMaxIterations have run, restarting from the
// true residual when it breaks down or its recurrence has drifted.
//
// The tolerance is the caller's (kTolerance unless given), or what rounding
// leaves when that is more: the true residual sums terms as large as the
// expected visits, so it cannot be computed below about kRounding x their
// total (sessions of hundreds of thousands of rounds), though never more
// than kLoosest / kTolerance times the caller's. The iteration restarts
// from the true residual at least every kRestart iterations, and ends once
// kStalls restarts in a row have not halved it; whoever called it judges
// the residual.
//
// Each solver hands in its system `a`, which keeps the preconditioned
// vectors in a form of its own:
//   using Hat = ...;                  a preconditioned vector, M^-1 v
//   Hat hat() const;                  a new one
//   product(form, in, hat, out, each) in[i] = form(i), hat = M^-1 in,
//                                     out = A hat, then each(i, out[i]) for
//                                     every i in order
//   advance(y, alpha, p, omega, s, each)
//                                     y += alpha p + omega s, calling each(i)
//                                     for every i in order once y[i] is done
//   restart(y, r) -> Restarted        r = b - A y: its 1-norm, and the total
//                                     of the visits it was formed from
// and, where the visits come to many times those of the start (capped and
// flat plans, whose back-flow brings a session round again and again),
//   visits(y) -> double               the total of the visits y leads to
// which sets the goal once the residual is near it, instead of the start's
// visits: the iteration then stops where the final check, on the true
// residual and its own visits, will take it (otherwise it would run on to
// the tighter goal of the start's visits).
// so that every pass over the vectors also forms the products the next step
// needs (the work is bound by memory, not arithmetic).
#pragma once
#include "odds/numeric/vectors.hpp"
#include "odds/pace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace morvane::odds {

constexpr double kTolerance = 1e-12;
constexpr double kRounding = 4.0 * 2.220446049250313e-16;  // 4 ulps of 1 per visit
constexpr double kLoosest = 1e-9;
constexpr std::int64_t kMaxIterations = 2000;
constexpr std::int64_t kRestart = 100;
constexpr int kStalls = 5;
constexpr double kRefreshAt = 1e3;  // the goal is taken afresh when the residual is this close

struct Restarted {
    double residual;  // 1-norm of the true residual
    double visits;    // 1-norm of the visits behind it
};

// The residual a solve aims for, given the caller's tolerance and the visits.
inline double tolerance(double visits, double base = kTolerance) {
    return std::max(base, std::min(kLoosest / kTolerance * base, kRounding * visits));
}

struct Iterated {
    double residual;   // 1-norm of the true residual at the end
    double tolerance;  // what it had to reach
    std::int64_t iterations;
    bool converged() const { return residual <= tolerance; }
};

template <class System>
Iterated bicgstab(const System& a, std::vector<double>& y, std::vector<double>& r, Restarted start,
                  double base = kTolerance) {
    const std::size_t n = r.size();
    std::vector<double> shadow(n), p(n), v(n), s(n), t(n);
    typename System::Hat p_hat = a.hat(), s_hat = a.hat();
    double residual = start.residual, goal = tolerance(start.visits, base), best = residual;
    std::int64_t iterations = 0;
    // Progress: how far the residual has come down on a log scale, from
    // where it began to the tolerance.
    const double from = std::log(residual), span = from - std::log(goal);
    auto report = [&] { Pace::at(Stage::Solve, span > 0.0 ? (from - std::log(residual)) / span : 1.0); };
    int stalls = 0;
    bool refreshed = false;
    while (residual > goal && iterations < kMaxIterations && stalls < kStalls) {
        shadow = r;
        double rho = 1.0, alpha = 1.0, omega = 1.0;
        std::fill(p.begin(), p.end(), 0.0);
        std::fill(v.begin(), v.end(), 0.0);
        double rho_next = dot(shadow, r);
        for (const std::int64_t until = iterations + kRestart; residual > goal && iterations < std::min(until, kMaxIterations);) {
            ++iterations;
            if (rho_next == 0.0 || omega == 0.0) break;
            const double beta = (rho_next / rho) * (alpha / omega);
            rho = rho_next;
            // p = r + beta (p - omega v), p_hat = M^-1 p, v = A p_hat
            double sv = 0.0;
            a.product([&](std::size_t i) { return r[i] + beta * (p[i] - omega * v[i]); }, p, p_hat, v,
                      [&](std::size_t i, double vi) { sv += shadow[i] * vi; });
            if (sv == 0.0) break;
            alpha = rho / sv;
            // s = r - alpha v, s_hat = M^-1 s, t = A s_hat
            double tt = 0.0, ts = 0.0;
            a.product([&](std::size_t i) { return r[i] - alpha * v[i]; }, s, s_hat, t, [&](std::size_t i, double ti) {
                tt += ti * ti;
                ts += ti * s[i];
            });
            omega = tt == 0.0 ? 0.0 : ts / tt;
            // y += alpha p_hat + omega s_hat, r = s - omega t
            residual = 0.0;
            rho_next = 0.0;
            a.advance(y, alpha, p_hat, omega, s_hat, [&](std::size_t i) {
                r[i] = s[i] - omega * t[i];
                residual += std::fabs(r[i]);
                rho_next += shadow[i] * r[i];
            });
            if constexpr (requires { a.visits(y); }) {
                if (!refreshed && residual <= kRefreshAt * goal) {
                    refreshed = true;
                    goal = std::max(goal, tolerance(a.visits(y), base));
                }
            }
            report();
        }
        const Restarted restarted = a.restart(y, r);
        residual = restarted.residual;
        goal = tolerance(restarted.visits, base);
        // The recurrence can run ahead of the true residual, which rounding
        // keeps from falling further: stop once restarts stop gaining.
        stalls = residual < 0.5 * best ? 0 : stalls + 1;
        best = std::min(best, residual);
    }
    return {residual, goal, iterations};
}

}  // namespace morvane::odds
