#include "odds/band_solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace morvane::odds {

namespace {

// x = L^-1 (back + start), L the part of (I - P^T) along the flow, and the
// back-flow B x of the edges against it.
class Flow {
public:
    explicit Flow(const BandChain& chain) : c_(chain) {
        key_low_ = std::numeric_limits<std::int64_t>::max();
        key_high_ = std::numeric_limits<std::int64_t>::min();
        for (const Band& band : c_.bands) {
            Lane lane;
            lane.low = band.low;
            lane.high = band.high;
            lane.key = band.key;
            lane.at = index(band.base, band.low);
            lane.back_at = band.back_base >= 0 ? index(static_cast<std::size_t>(band.back_base), band.low) : -1;
            lane.has_back = band.back_base >= 0;
            lane.ahead = static_cast<std::uint32_t>(pulls_.size());
            for (const BandEdge& e : band.ahead) pulls_.push_back(pull(e));
            lane.self = static_cast<std::uint32_t>(pulls_.size());
            for (const BandEdge& e : band.self) pulls_.push_back(pull(e));
            lane.end = static_cast<std::uint32_t>(pulls_.size());
            lane.own = !band.self.empty();
            lanes_.push_back(lane);
            if (band.size() == 0) continue;
            key_low_ = std::min(key_low_, band.low + band.key);
            key_high_ = std::max(key_high_, band.high + band.key);
            // The set of bands a block meets changes only where a band's
            // cells begin or end in the flow order.
            changes_.push_back(band.low + band.key - c_.block + 1);
            changes_.push_back(band.high + band.key);
        }
        std::sort(changes_.begin(), changes_.end());
    }

    // One sweep along the flow: block by block of the flow order, band by
    // band within a block, a run of cells at a time.
    void sweep(const double* back, bool start, double* x) const {
        const std::int64_t block = c_.block;
        std::vector<std::uint32_t> active;
        std::size_t change = 0;
        for (std::int64_t k0 = key_low_; k0 < key_high_; k0 += block) {
            if (change < changes_.size() && changes_[change] <= k0) {
                while (change < changes_.size() && changes_[change] <= k0) ++change;
                active.clear();
                for (std::size_t b = 0; b < lanes_.size(); ++b) {
                    const Lane& l = lanes_[b];
                    if (l.low < l.high && l.low + l.key < k0 + block && l.high + l.key > k0) {
                        active.push_back(static_cast<std::uint32_t>(b));
                    }
                }
            }
            for (const std::uint32_t b : active) {
                const Lane& l = lanes_[b];
                const std::int64_t a = std::max(l.low, k0 - l.key);
                const std::int64_t z = std::min(l.high, k0 + block - l.key);
                if (a >= z) continue;
                const bool starts = start && b == static_cast<std::uint32_t>(c_.start_band) && c_.start_cell >= a &&
                                    c_.start_cell < z;
                if (z - a == 1) {
                    // One cell (grids as coarse as the base unit): no runs to set up.
                    double v = l.has_back ? back[a + l.back_at] : 0.0;
                    if (starts) v += 1.0;
                    for (std::uint32_t e = l.ahead; e < l.self; ++e) {
                        const Pull& p = pulls_[e];
                        if (a >= p.first && a < p.last) v += p.weight * x[a + p.from_at];
                    }
                    x[a + l.at] = v;
                } else {
                    double* out = x + (a + l.at);
                    const std::int64_t n = z - a;
                    if (l.has_back) {
                        std::copy_n(back + (a + l.back_at), n, out);
                    } else {
                        std::fill_n(out, n, 0.0);
                    }
                    if (starts) out[c_.start_cell - a] += 1.0;
                    for (std::uint32_t e = l.ahead; e < l.self; ++e) {
                        const Pull& p = pulls_[e];
                        const std::int64_t lo = std::max(a, p.first), hi = std::min(z, p.last);
                        if (lo >= hi) continue;
                        const double* in = x + (lo + p.from_at);
                        double* to = x + (lo + l.at);
                        const double w = p.weight;
                        for (std::int64_t j = 0; j < hi - lo; ++j) to[j] += w * in[j];
                    }
                }
                if (l.own) settle_own(l, a, z, x);
            }
        }
    }

    // back = B x: what the edges against the flow bring to each cell.
    void gather(const double* x, double* back) const {
        for (const Band& band : c_.bands) {
            if (band.back_base < 0) continue;
            std::fill_n(back + band.back_base, band.size(), 0.0);
            for (const BandEdge& e : band.behind) {
                const Band& from = c_.bands[static_cast<std::size_t>(e.from)];
                const double* in = x + from.base + (e.first - e.shift - from.low);
                double* out = back + band.back_base + (e.first - band.low);
                const double w = e.weight;
                for (std::int64_t j = 0; j < e.last - e.first; ++j) out[j] += w * in[j];
            }
        }
    }

private:
    // A band as the sweep reads it: cell c is at x[c + at] (and back[c +
    // back_at]); its edges are pulls_[ahead, self) and its own [self, end).
    struct Lane {
        std::int64_t low, high, key;
        std::ptrdiff_t at, back_at;
        bool has_back, own;
        std::uint32_t ahead, self, end;
    };
    // An edge as the sweep reads it: target cell c in [first, last) pulls
    // weight x x[c + from_at].
    struct Pull {
        std::int64_t first, last;
        std::ptrdiff_t from_at;
        double weight;
    };

    static std::ptrdiff_t index(std::size_t base, std::int64_t low) {
        return static_cast<std::ptrdiff_t>(base) - static_cast<std::ptrdiff_t>(low);
    }
    Pull pull(const BandEdge& e) const {
        const Band& from = c_.bands[static_cast<std::size_t>(e.from)];
        return Pull{e.first, e.last, index(from.base, from.low) - static_cast<std::ptrdiff_t>(e.shift), e.weight};
    }

    // The band's edges from its own cells, cell by cell upwards (a source
    // may be in this very run): from a lower cell, or from the cell itself
    // when the state can stay put (then the visits are divided by the
    // chance of leaving it).
    void settle_own(const Lane& l, std::int64_t a, std::int64_t z, double* x) const {
        for (std::int64_t c = a; c < z; ++c) {
            double v = x[c + l.at];
            double stay = 0.0;
            for (std::uint32_t e = l.self; e < l.end; ++e) {
                const Pull& p = pulls_[e];
                if (c < p.first || c >= p.last) continue;
                if (p.from_at == l.at) {
                    stay += p.weight;
                } else {
                    v += p.weight * x[c + p.from_at];
                }
            }
            x[c + l.at] = stay == 0.0 ? v : v / (1.0 - stay);
        }
    }

    const BandChain& c_;
    std::vector<Lane> lanes_;
    std::vector<Pull> pulls_;
    std::vector<std::int64_t> changes_;
    std::int64_t key_low_, key_high_;
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

double norm1(const std::vector<double>& a) {
    double s = 0.0;
    for (double d : a) s += std::fabs(d);
    return s;
}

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
    // (I - K) y = B L^-1 e with K y = B L^-1 y: y the visits brought back.
    std::vector<double> y(n, 0.0), r(n), shadow(n), p(n), v(n), s(n), t(n);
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
    while (residual > kTolerance && out.iterations < kMaxIterations) {
        // BiCGSTAB, restarted from the true residual when it breaks down or
        // its recurrence has drifted.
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
            apply(p, v);
            const double sv = dot(shadow, v);
            if (sv == 0.0) break;
            alpha = rho / sv;
            for (std::size_t i = 0; i < n; ++i) s[i] = r[i] - alpha * v[i];
            apply(s, t);
            const double tt = dot(t, t);
            omega = tt == 0.0 ? 0.0 : dot(t, s) / tt;
            for (std::size_t i = 0; i < n; ++i) {
                y[i] += alpha * p[i] + omega * s[i];
                r[i] = s[i] - omega * t[i];
            }
            residual = norm1(r);
        }
        residual = true_residual();
    }
    out.residual = residual;
    out.converged = residual <= kTolerance;
    add_figures(chain, x, out);
    return out;
}

}  // namespace morvane::odds
