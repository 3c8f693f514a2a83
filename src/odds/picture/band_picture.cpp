#include "odds/picture/band_picture.hpp"

#include "odds/numeric/vectors.hpp"
#include "odds/pace.hpp"
#include "odds/solve/band_solve.hpp"

#include <algorithm>

namespace morvane::odds {

namespace {

// Below this share of the visits at the steps cut off, the whole chain's
// preconditioner does for the cut one (measured on the benchmark plans:
// above it a cut's own takes fewer iterations than its measuring costs).
constexpr double kNearWhole = 0.03;

std::int64_t cents_of_cell(const BandChain& chain, std::int64_t cell) {
    return chain.origin + (chain.low + cell) * chain.grid;
}

// Calls f(band, cell, index) for every reachable cell of every band.
template <class F>
void each_reached(const BandChain& chain, F&& f) {
    Tally tally;
    for (const Band& band : chain.bands) {
        tally(band.size());
        for (std::int64_t c = band.low; c < band.high; ++c) {
            if (band.reached[static_cast<std::size_t>(c - band.low)]) {
                f(band, c, band.base + static_cast<std::size_t>(c - band.low));
            }
        }
    }
}

// Every way out of play, weighted by the visits x; and the expected total
// staked.
void add_endings(const BandChain& chain, const Facts& facts, const std::vector<double>& x, Picture& out) {
    Endings endings(chain.origin, chain.grid);
    double wagered = 0.0;
    each_reached(chain, [&](const Band& band, std::int64_t c, std::size_t i) {
        const std::int64_t cents = cents_of_cell(chain, c);
        if (c < band.playable_from) {
            endings.add(cents, Stop::LossLimit, x[i]);
            return;
        }
        wagered += x[i] * static_cast<double>(facts.stake[static_cast<std::size_t>(band.step)]);
        for (const BandMove& m : band.moves) {
            if (c >= m.in_low && c < m.in_high) continue;
            endings.add(cents + m.offset, c >= m.reached_from ? Stop::Goal : Stop::Other, x[i] * m.weight);
        }
    });
    out.final_balances = endings.summary(facts.start);
    out.wagered = wagered / 100.0;
}

// Sums f(index) over the reachable cells where a round is played.
template <class F>
double over_playing(const BandChain& chain, F&& f) {
    double sum = 0.0;
    each_reached(chain, [&](const Band& band, std::int64_t c, std::size_t i) {
        if (c >= band.playable_from) sum += f(i);
    });
    return sum;
}

// The chain played forward a round at a time from the start: every edge
// moves the share of sessions at its source cells (edges leave only cells
// where a round is played). Each band keeps the hull of its cells that hold
// sessions, so that a round touches only those and the cells they reach.
class BandRounds {
public:
    explicit BandRounds(const BandChain& chain)
        : chain_(chain), now_(chain.cells, 0.0), then_(chain.cells, 0.0), hull_(chain.bands.size()),
          then_hull_(chain.bands.size()) {
        const Band& start = chain.bands[static_cast<std::size_t>(chain.start_band)];
        now_[start.base + static_cast<std::size_t>(chain.start_cell - start.low)] = 1.0;
        hull_[static_cast<std::size_t>(chain.start_band)] = {chain.start_cell, chain.start_cell + 1};
        playing_ = chain.start_cell >= start.playable_from ? 1.0 : 0.0;
    }

    double playing() const { return playing_; }

    // For sessions of limited length (rounds.hpp): x += the distribution
    // now, everywhere or only where no round is played; and f(cents, share)
    // for every cell where one is.
    void add_to(std::vector<double>& x) const {
        each_held([&](const Band&, std::int64_t, std::size_t i) { x[i] += now_[i]; });
    }
    void add_stopped_to(std::vector<double>& x) const {
        each_held([&](const Band& band, std::int64_t c, std::size_t i) {
            if (c < band.playable_from) x[i] += now_[i];
        });
    }
    template <class F>
    void each_playing(F&& f) const {
        each_held([&](const Band& band, std::int64_t c, std::size_t i) {
            if (c >= band.playable_from) f(cents_of_cell(chain_, c), now_[i]);
        });
    }

    void next() {
        playing_ = 0.0;
        Tally tally;
        for (std::size_t t = 0; t < chain_.bands.size(); ++t) {
            const Band& to = chain_.bands[t];
            tally(then_hull_[t].high - then_hull_[t].low + 1);
            double* out = then_.data() + to.base - to.low;
            // What the round before last left here, cleared; then the edges.
            Hull& hull = then_hull_[t];
            std::fill(out + hull.low, out + hull.high, 0.0);
            hull = Hull{};
            for (const auto* edges : {&to.ahead, &to.self, &to.behind}) {
                for (const BandEdge& e : *edges) {
                    const Hull& from_hull = hull_[static_cast<std::size_t>(e.from)];
                    const std::int64_t a = std::max(e.first, from_hull.low + e.shift);
                    const std::int64_t z = std::min(e.last, from_hull.high + e.shift);
                    if (a >= z) continue;
                    hull = hull.empty() ? Hull{a, z} : Hull{std::min(hull.low, a), std::max(hull.high, z)};
                    tally(z - a);
                    const Band& from = chain_.bands[static_cast<std::size_t>(e.from)];
                    const double* in = now_.data() + from.base - from.low - e.shift;
                    const double w = e.weight;
                    for (std::int64_t c = a; c < z; ++c) out[c] += w * in[c];
                }
            }
            for (std::int64_t c = std::max(hull.low, to.playable_from); c < hull.high; ++c) playing_ += out[c];
        }
        now_.swap(then_);
        hull_.swap(then_hull_);
    }

private:
    struct Hull {
        std::int64_t low = 0, high = 0;  // cells [low, high)
        bool empty() const { return low >= high; }
    };

    // f(band, cell, index) for the cells of each band's hull: the only
    // ones that hold sessions now.
    template <class F>
    void each_held(F&& f) const {
        Tally tally;
        for (std::size_t b = 0; b < chain_.bands.size(); ++b) {
            const Band& band = chain_.bands[b];
            const Hull& hull = hull_[b];
            tally(hull.high - hull.low + 1);
            for (std::int64_t c = hull.low; c < hull.high; ++c) f(band, c, band.base + static_cast<std::size_t>(c - band.low));
        }
    }

    const BandChain& chain_;
    std::vector<double> now_, then_;
    std::vector<Hull> hull_, then_hull_;
    double playing_ = 0.0;
};

Length length(const BandChain& chain, BandVisits& visits) {
    Length out;
    const std::vector<double>& v = visits.x();
    const double sum_v = over_playing(chain, [&](std::size_t i) { return v[i]; });
    // w = (I - P^T)^-1 (v - e_start), from the reachable cells only.
    std::vector<double> source(chain.cells, 0.0);
    each_reached(chain, [&](const Band&, std::int64_t, std::size_t i) { source[i] = v[i]; });
    const Band& start = chain.bands[static_cast<std::size_t>(chain.start_band)];
    source[start.base + static_cast<std::size_t>(chain.start_cell - start.low)] -= 1.0;
    const double size = norm1(source);
    const Iterated done = visits.solve(source.data(), kTolerance * std::max(size, 1.0));
    Pace::at(Stage::Length, 0.5);
    out.residual = done.residual / std::max(size, 1.0);
    out.converged = done.converged();
    const std::vector<double>& w = visits.x();
    set_moments(sum_v, over_playing(chain, [&](std::size_t i) { return w[i]; }), out);
    BandRounds rounds(chain);
    add_percentiles(rounds, out);
    return out;
}

// Where sessions stand after parts.rounds rounds.
RoundsLimited rounds_limited(const BandChain& chain, const Facts& facts, std::int64_t n) {
    RoundsLimited out;
    std::vector<double> x(chain.cells, 0.0);
    {
        BandRounds rounds(chain);
        play_rounds(rounds, n, chain.origin, chain.grid, x, out);
    }
    Picture ended;
    add_endings(chain, facts, x, ended);
    add_ended(ended.final_balances, ended.wagered, out);
    return out;
}

// The share of sessions that enter step k at a cell that covers its stakes,
// with x the visits of the chain cut at step k.
double first_entries(const BandChain& chain, std::int32_t k, const std::vector<double>& x) {
    double sum = 0.0;
    Tally tally;
    for (const Band& to : chain.bands) {
        if (to.step != k) continue;
        tally(to.size());
        for (const auto* edges : {&to.ahead, &to.self, &to.behind}) {
            for (const BandEdge& e : *edges) {
                const Band& from = chain.bands[static_cast<std::size_t>(e.from)];
                if (from.step != k - 1) continue;
                for (std::int64_t c = std::max(e.first, to.playable_from); c < e.last; ++c) {
                    const std::int64_t source = c - e.shift;
                    if (!from.reached[static_cast<std::size_t>(source - from.low)]) continue;
                    sum += e.weight * x[from.base + static_cast<std::size_t>(source - from.low)];
                }
            }
        }
    }
    return sum;
}

// The share of the visits at steps k and above, for each k.
std::vector<double> deep_shares(const BandChain& chain, const std::vector<double>& x, std::int32_t deepest) {
    std::vector<double> at(static_cast<std::size_t>(deepest) + 2, 0.0);
    double total = 0.0;
    each_reached(chain, [&](const Band& band, std::int64_t, std::size_t i) {
        at[static_cast<std::size_t>(std::min(band.step, deepest + 1))] += x[i];
        total += x[i];
    });
    for (std::size_t k = at.size() - 1; k-- > 0;) at[k] += at[k + 1];
    for (double& a : at) a /= total;
    return at;
}

Exposure exposure(const BandChain& chain, const BandVisits& visits) {
    Exposure out;
    // The deepest step with a cell where a round is played.
    std::int32_t deepest = -1;
    each_reached(chain, [&](const Band& band, std::int64_t c, std::size_t) {
        if (c >= band.playable_from) deepest = std::max(deepest, band.step);
    });
    if (deepest < 0) return out;
    out.steps.push_back(StepExposure{0, 1.0});
    const std::vector<double> deep = deep_shares(chain, visits.x(), deepest);
    for (std::int32_t k = 1; k <= deepest; ++k) {
        Pace::at(Stage::Exposure, static_cast<double>(k - 1) / static_cast<double>(deepest));
        // A chain cut where sessions rarely go is nearly the whole one, whose
        // preconditioner serves; one cut lower down needs its own.
        const bool near_whole = deep[static_cast<std::size_t>(k)] < kNearWhole;
        BandVisits cut(chain, k, near_whole ? visits.preconditioner() : nullptr);
        // It starts from the whole chain's back-flow, then, which it is near.
        if (near_whole) cut.start_from(visits);
        const Iterated done = cut.solve(nullptr);
        out.residual = std::max(out.residual, done.residual);
        out.converged = out.converged && done.converged();
        out.iterations += done.iterations;
        out.steps.push_back(StepExposure{k, std::max(first_entries(chain, k, cut.x()), 0.0)});
    }
    return out;
}

}  // namespace

Picture band_picture(const BandChain& chain, const Facts& facts, Parts parts, const GoOn& go_on) {
    Pace::at(Stage::Prepare, 0.0);
    BandVisits visits(chain);
    return assemble(
        solve_bands(visits), parts, go_on, [&](Picture& out) { add_endings(chain, facts, visits.x(), out); },
        [&] { return exposure(chain, visits); }, [&] { return length(chain, visits); },
        [&] { return rounds_limited(chain, facts, parts.rounds); });
}

}  // namespace morvane::odds
