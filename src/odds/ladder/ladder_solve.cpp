#include "odds/ladder/ladder_solve.hpp"

#include "odds/ladder/ladder_preconditioner.hpp"
#include "odds/pace.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace morvane::odds {

namespace {

constexpr int kLanes = 3;  // the probability, the rounds, the gain
constexpr double kTarget = 1e-13;  // the error bound aimed at (a share; relative for the rounds and the gain)
constexpr double kTolerance = 1e-12;  // the bound below which a figure counts as converged
// The residual doubles can reach, relative to the largest value of a figure:
// some units in the last place of a sum of a few terms.
constexpr double kPrecision = 2e-15;
constexpr std::int64_t kMaxIterations = 2000;

// Values of states, the three figures of each side by side: figure j of
// state i at [i * kLanes + j].
using Vector = std::vector<double>;
using PerLane = std::array<double, kLanes>;

// The sweep, and the gathering of the values the moves against it read.
// The ladder is laid out flat for it: each band a run of cells in a vector
// over all bands, each move a pull from a fixed distance in that vector (or
// in the vector of the values read against the sweep).
class Sweep {
public:
    explicit Sweep(const Ladder& ladder) : l_(ladder), n_(ladder.cells) {
        std::vector<std::int32_t> order;
        for (std::size_t b = 0; b < l_.bands.size(); ++b) {
            if (l_.bands[b].playable_from < n_) order.push_back(static_cast<std::int32_t>(b));
        }
        // Higher steps first, then the lower classes (a column-only win leads to class 0 of the same step).
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            const LadderBand &x = l_.bands[static_cast<std::size_t>(a)], &y = l_.bands[static_cast<std::size_t>(b)];
            return x.step != y.step ? x.step > y.step : x.straight_wins < y.straight_wins;
        });
        for (const std::int32_t b : order) {
            const LadderBand& band = l_.bands[static_cast<std::size_t>(b)];
            Lane lane{band.key, band.playable_from, static_cast<std::ptrdiff_t>(at(b, 0)), band.gain,
                      static_cast<std::uint32_t>(pulls_.size()), 0};
            for (const LadderMove& m : band.moves) {
                Pull p{m.pull_low, m.pull_high, m.reached_from, m.weight, m.along, 0};
                if (m.along == Along::After) {
                    p.from = static_cast<std::ptrdiff_t>(at(l_.bands[static_cast<std::size_t>(m.band)].back_slot, 0)) + m.shift;
                } else {
                    p.from = static_cast<std::ptrdiff_t>(at(m.band, 0)) + m.shift;
                }
                pulls_.push_back(p);
            }
            lane.end = static_cast<std::uint32_t>(pulls_.size());
            lanes_.push_back(lane);
            // Going down the keys, the band starts at its top cell and ends below its first playable one.
            changes_.push_back(n_ - 1 + band.key);
            changes_.push_back(band.playable_from - 1 + band.key);
            gain_scale_ = std::max(gain_scale_, std::fabs(band.gain));
        }
        std::sort(changes_.begin(), changes_.end(), std::greater<>());
    }

    std::int64_t cells() const { return n_; }
    std::size_t states() const { return l_.bands.size() * static_cast<std::size_t>(n_); }
    std::int32_t slots() const { return l_.back_bands; }
    std::size_t unknowns() const { return static_cast<std::size_t>(l_.back_bands) * static_cast<std::size_t>(n_); }
    double gain_scale() const { return std::max(1.0, gain_scale_); }

    // x = every state's figures given `back` for the moves against the sweep;
    // `whole` adds what a round brings by itself (else the homogeneous part).
    void run(const Vector& back, bool whole, Vector& x) const {
        if (whole) {
            run<true>(back, x);
        } else {
            run<false>(back, x);
        }
    }

    void gather(const Vector& x, Vector& back) const {
        for (std::size_t b = 0; b < l_.bands.size(); ++b) {
            const std::int32_t slot = l_.bands[b].back_slot;
            if (slot < 0) continue;
            std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at(static_cast<std::int32_t>(b), 0) * kLanes), n_ * kLanes,
                        back.begin() + static_cast<std::ptrdiff_t>(at(slot, 0) * kLanes));
        }
    }

    std::size_t at(std::int32_t band, std::int64_t c) const {
        return static_cast<std::size_t>(band) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(c);
    }

private:
    template <bool whole>
    void run(const Vector& back, Vector& x) const {
        std::vector<std::uint32_t> active;
        std::size_t change = 0;
        double* const out = x.data();
        const double* const behind = back.data();
        Tally tally;
        for (std::int64_t key = l_.key_high - 1; key >= l_.key_low; --key) {
            if (change < changes_.size() && changes_[change] >= key) {
                while (change < changes_.size() && changes_[change] >= key) ++change;
                active.clear();
                for (std::uint32_t i = 0; i < lanes_.size(); ++i) {
                    const Lane& l = lanes_[i];
                    if (key - l.key >= l.playable_from && key - l.key < n_) active.push_back(i);
                }
            }
            tally(static_cast<std::int64_t>(4 * active.size()));
            for (const std::uint32_t i : active) {
                const Lane& l = lanes_[i];
                const std::int64_t c = key - l.key;
                double w = 0.0, r = 0.0, d = 0.0, stay = 0.0;
                if constexpr (whole) {
                    r = 1.0;
                    d = l.gain;
                }
                for (std::uint32_t e = l.begin; e < l.end; ++e) {
                    const Pull& p = pulls_[e];
                    if constexpr (whole) {
                        if (c >= p.reached_from) w += p.weight;
                    }
                    if (c < p.pull_low || c >= p.pull_high) continue;
                    if (p.along == Along::Self) {
                        stay += p.weight;
                        continue;
                    }
                    const double* t = (p.along == Along::After ? behind : out) + (p.from + c) * kLanes;
                    w += p.weight * t[0];
                    r += p.weight * t[1];
                    d += p.weight * t[2];
                }
                if (stay != 0.0) {
                    const double leave = 1.0 - stay;
                    w /= leave;
                    r /= leave;
                    d /= leave;
                }
                double* v = out + (l.at + c) * kLanes;
                v[0] = w;
                v[1] = r;
                v[2] = d;
            }
        }
    }

    // A band as the sweep reads it: cell c is at x[at + c], its moves are pulls_[begin, end).
    struct Lane {
        std::int64_t key, playable_from;
        std::ptrdiff_t at;
        double gain;
        std::uint32_t begin, end;
    };
    // A move as the sweep reads it: cell c in [pull_low, pull_high) takes
    // weight x the value at from + c (of x, or of the values read against the sweep).
    struct Pull {
        std::int64_t pull_low, pull_high, reached_from;
        double weight;
        Along along;
        std::ptrdiff_t from;
    };

    const Ladder& l_;
    std::int64_t n_;
    std::vector<Lane> lanes_;
    std::vector<Pull> pulls_;
    std::vector<std::int64_t> changes_;  // keys, highest first, where the set of bands swept changes
    double gain_scale_ = 0.0;
};

PerLane dot(const Vector& a, const Vector& b) {
    PerLane s{};
    for (std::size_t i = 0; i < a.size(); i += kLanes) {
        for (int j = 0; j < kLanes; ++j) s[j] += a[i + j] * b[i + j];
    }
    return s;
}

PerLane largest(const Vector& a) {
    PerLane s{};
    for (std::size_t i = 0; i < a.size(); i += kLanes) {
        for (int j = 0; j < kLanes; ++j) s[j] = std::max(s[j], std::fabs(a[i + j]));
    }
    return s;
}

// (I - K) y = c, K y the homogeneous sweep gathered: BiCGSTAB on each lane,
// right-preconditioned by the interior model, the lanes in lockstep so that
// each sweep serves all three; a lane stops moving once its residual is
// below its tolerance.
class Solver {
public:
    explicit Solver(const Ladder& ladder)
        : sweep_(ladder), x_(sweep_.states() * kLanes),
          interior_(sweep_.slots(), sweep_.cells(),
                    [this](std::int32_t slot, std::int64_t cell, std::vector<double>& out) { respond(slot, cell, out); }) {}

    LadderSolution solve() {
        const std::size_t m = sweep_.unknowns() * kLanes;
        Vector y(m), r(m), shadow(m), p(m), p_hat(m), v(m), s(m), s_hat(m), t(m);
        LadderSolution out;
        PerLane residual = true_residual(y, r);
        // Progress: how far the lane furthest from its tolerance has come
        // down on a log scale, from where the solve began.
        const double start = std::log(worst(residual));
        const auto report = [&] { Pace::at(Stage::Solve, start > 0.0 ? 1.0 - std::log(worst(residual)) / start : 1.0); };
        std::int64_t restarts = 0;
        while (!done(residual) && iterations_ < kMaxIterations && restarts < 100) {
            ++restarts;
            shadow = r;
            PerLane rho{1.0, 1.0, 1.0}, alpha{1.0, 1.0, 1.0}, omega{1.0, 1.0, 1.0};
            std::fill(p.begin(), p.end(), 0.0);
            std::fill(v.begin(), v.end(), 0.0);
            PerLane rho_next = dot(shadow, r);
            bool broke = false;
            while (!done(residual) && iterations_ < kMaxIterations && !broke) {
                report();
                ++iterations_;
                std::array<bool, kLanes> moving{};
                PerLane beta{};
                for (int j = 0; j < kLanes; ++j) {
                    moving[j] = residual[j] > tolerance_[j];
                    if (moving[j] && (rho_next[j] == 0.0 || omega[j] == 0.0)) broke = true;
                    if (moving[j] && !broke) {
                        beta[j] = (rho_next[j] / rho[j]) * (alpha[j] / omega[j]);
                        rho[j] = rho_next[j];
                    }
                }
                if (broke) break;
                for (std::size_t i = 0; i < m; i += kLanes) {
                    for (int j = 0; j < kLanes; ++j) {
                        p[i + j] = moving[j] ? r[i + j] + beta[j] * (p[i + j] - omega[j] * v[i + j]) : 0.0;
                    }
                }
                interior_.apply(p.data(), p_hat.data(), kLanes);
                apply(p_hat, v);
                const PerLane sv = dot(shadow, v);
                for (int j = 0; j < kLanes; ++j) {
                    if (moving[j] && sv[j] == 0.0) broke = true;
                    alpha[j] = moving[j] && sv[j] != 0.0 ? rho[j] / sv[j] : 0.0;
                }
                if (broke) break;
                for (std::size_t i = 0; i < m; i += kLanes) {
                    for (int j = 0; j < kLanes; ++j) s[i + j] = moving[j] ? r[i + j] - alpha[j] * v[i + j] : 0.0;
                }
                interior_.apply(s.data(), s_hat.data(), kLanes);
                apply(s_hat, t);
                const PerLane ts = dot(t, s), tt = dot(t, t);
                for (int j = 0; j < kLanes; ++j) omega[j] = moving[j] && tt[j] != 0.0 ? ts[j] / tt[j] : 0.0;
                for (std::size_t i = 0; i < m; i += kLanes) {
                    for (int j = 0; j < kLanes; ++j) {
                        if (!moving[j]) continue;
                        y[i + j] += alpha[j] * p_hat[i + j] + omega[j] * s_hat[i + j];
                        r[i + j] = s[i + j] - omega[j] * t[i + j];
                    }
                }
                const PerLane now = largest(r);
                rho_next = dot(shadow, r);
                for (int j = 0; j < kLanes; ++j) {
                    if (moving[j]) residual[j] = now[j];
                }
            }
            const PerLane before = residual;
            residual = true_residual(y, r);
            // A restart that improves no figure: they are as good as doubles make them.
            if (before == residual) break;
        }
        // The figures from the last sweep (of the final y).
        const auto n = static_cast<std::size_t>(sweep_.cells());
        out.win.resize(n);
        out.rounds.resize(n);
        out.gain.resize(n);
        for (std::size_t c = 0; c < n; ++c) {
            const double* at = x_.data() + sweep_.at(0, static_cast<std::int64_t>(c)) * kLanes;
            out.win[c] = at[0];
            out.rounds[c] = at[1];
            out.gain[c] = at[2];
        }
        out.residual = residual[0] * most_rounds_;
        out.iterations = iterations_;
        out.converged = done(residual);
        return out;
    }

private:
    // out = (I - K) in.
    void apply(const Vector& in, Vector& out) {
        sweep_.run(in, false, x_);
        sweep_.gather(x_, out);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = in[i] - out[i];
    }

    // out = K e, e a unit at `cell` of band `slot`, as the interior model measures it (first figure).
    void respond(std::int32_t slot, std::int64_t cell, std::vector<double>& out) {
        Vector unit(sweep_.unknowns() * kLanes, 0.0), back(sweep_.unknowns() * kLanes);
        unit[static_cast<std::size_t>(slot * sweep_.cells() + cell) * kLanes] = 1.0;
        sweep_.run(unit, false, x_);
        sweep_.gather(x_, back);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = back[i * kLanes];
    }

    // r = c - (I - K) y = (K y + c) - y, with every state's figures left in x_;
    // sets the tolerances from the largest expected number of rounds.
    PerLane true_residual(const Vector& y, Vector& r) {
        sweep_.run(y, true, x_);
        sweep_.gather(x_, r);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= y[i];
        const PerLane most = largest(x_);
        most_rounds_ = std::max(1.0, most[1]);
        // An error bound of kTarget: the residual times the rounds for the
        // probability; relative to the figure for the rounds and the gain.
        // Sessions of thousands of rounds put that below what doubles hold:
        // then as close as they get.
        tolerance_ = {std::max(kTarget / most_rounds_, kPrecision), std::max(kTarget, kPrecision * most[1]),
                      std::max(kTarget * sweep_.gain_scale(), kPrecision * most[2])};
        return largest(r);
    }

    bool done(const PerLane& residual) const {
        for (int j = 0; j < kLanes; ++j) {
            if (residual[j] > tolerance_[j]) return false;
        }
        return true;
    }

    // The largest ratio of a lane's residual to its tolerance (1 or less: done).
    double worst(const PerLane& residual) const {
        double most = 0.0;
        for (int j = 0; j < kLanes; ++j) most = std::max(most, residual[j] / tolerance_[j]);
        return std::max(most, 1.0);
    }

    Sweep sweep_;
    Vector x_;
    LadderPreconditioner interior_;
    PerLane tolerance_{};
    double most_rounds_ = 1.0;
    std::int64_t iterations_ = 0;
};

}  // namespace

LadderSolution solve_ladder(const Ladder& ladder) {
    Pace::at(Stage::Prepare, 0.0);
    return Solver(ladder).solve();
}

}  // namespace morvane::odds
