#include "odds/picture/band_picture.hpp"

#include "odds/crew.hpp"
#include "odds/numeric/vectors.hpp"
#include "odds/pace.hpp"
#include "odds/solve/band_solve.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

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
    // `threads`: how many may play a round side by side.
    BandRounds(const BandChain& chain, unsigned threads)
        : chain_(chain), threads_(threads), now_(chain.cells, 0.0), then_(chain.cells, 0.0), hull_(chain.bands.size()),
          then_hull_(chain.bands.size()), playing_of_(chain.bands.size(), 0.0) {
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

    // A round: each band's cells from the edges into it, side by side on
    // large chains (each band writes only its own cells and sum).
    void next() {
        const std::size_t bands = chain_.bands.size();
        if (threads_ > 1 && chain_.cells >= kSideBySideCells) {
            side_by_side(bands, threads_, std::nullopt, [&](std::size_t t) { advance(t); });
        } else {
            for (std::size_t t = 0; t < bands; ++t) advance(t);
        }
        playing_ = 0.0;
        for (std::size_t t = 0; t < bands; ++t) playing_ += playing_of_[t];
        now_.swap(then_);
        hull_.swap(then_hull_);
    }

private:
    // Below this many cells a round takes less than starting a thread.
    static constexpr std::size_t kSideBySideCells = std::size_t{1} << 17;

    struct Hull {
        std::int64_t low = 0, high = 0;  // cells [low, high)
        bool empty() const { return low >= high; }
    };

    // Band t's cells after the round, and the sessions in them that play.
    void advance(std::size_t t) {
        const Band& to = chain_.bands[t];
        std::int64_t work = then_hull_[t].high - then_hull_[t].low + 1;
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
                work += z - a;
                const Band& from = chain_.bands[static_cast<std::size_t>(e.from)];
                const double* in = now_.data() + from.base - from.low - e.shift;
                const double w = e.weight;
                for (std::int64_t c = a; c < z; ++c) out[c] += w * in[c];
            }
        }
        double playing = 0.0;
        for (std::int64_t c = std::max(hull.low, to.playable_from); c < hull.high; ++c) playing += out[c];
        playing_of_[t] = playing;
        Pace::step(work);
    }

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
    unsigned threads_;
    std::vector<double> now_, then_;
    std::vector<Hull> hull_, then_hull_;
    std::vector<double> playing_of_;  // by band, summed in band order
    double playing_ = 0.0;
};

// The length's second solve: w = (I - P^T)^-1 (v - e_start), from the
// reachable cells only; with the sum of v over the playing cells, taken
// before the solve moves the visits on.
struct LengthSolve {
    double sum_v = 0.0;
    std::vector<double> source;
    double size = 0.0;
    Iterated done{};

    LengthSolve(const BandChain& chain, const std::vector<double>& v) : source(chain.cells, 0.0) {
        sum_v = over_playing(chain, [&](std::size_t i) { return v[i]; });
        each_reached(chain, [&](const Band&, std::int64_t, std::size_t i) { source[i] = v[i]; });
        const Band& start = chain.bands[static_cast<std::size_t>(chain.start_band)];
        source[start.base + static_cast<std::size_t>(chain.start_cell - start.low)] -= 1.0;
        size = norm1(source);
    }
    void solve(BandVisits& visits) { done = visits.solve(source.data(), kTolerance * std::max(size, 1.0)); }
};

// The rest of the length once its solve is done: the moments, and the
// rounds played forward up to the last percentile.
Length length(const BandChain& chain, const BandVisits& visits, const LengthSolve& solved, unsigned threads) {
    Length out;
    Pace::at(Stage::Length, 0.5);
    out.residual = solved.done.residual / std::max(solved.size, 1.0);
    out.converged = solved.done.converged();
    const std::vector<double>& w = visits.x();
    set_moments(solved.sum_v, over_playing(chain, [&](std::size_t i) { return w[i]; }), out);
    BandRounds rounds(chain, threads);
    add_percentiles(rounds, out);
    return out;
}

// The lead classes of each band's moves ([band][move]), with the expected
// lead of a round and its square at each band's playing cells.
struct BandLeads {
    std::vector<std::vector<LeadClasses>> of;
    std::vector<double> mean, square;

    BandLeads(const BandChain& chain, const Facts& facts) {
        for (const Band& band : chain.bands) {
            const StepStakes& stakes = facts.stakes[static_cast<std::size_t>(band.step)];
            std::vector<LeadClasses>& moves = of.emplace_back();
            double m = 0.0, q = 0.0;
            for (std::size_t k = 0; k < band.moves.size(); ++k) {
                moves.push_back(lead_classes(stakes, band.step, k, band.moves[k].offset));
                m += moves.back().mean();
                q += moves.back().square();
            }
            mean.push_back(m);
            square.push_back(q);
        }
    }
    const LeadClasses& at(const BandEdge& e) const {
        return of[static_cast<std::size_t>(e.from)][static_cast<std::size_t>(e.move)];
    }
};

// Sums f(band, index) over the reachable cells where a round is played.
template <class F>
double over_playing_bands(const BandChain& chain, F&& f) {
    double sum = 0.0;
    each_reached(chain, [&](const Band& band, std::int64_t c, std::size_t i) {
        if (c >= band.playable_from) sum += f(static_cast<std::size_t>(&band - chain.bands.data()), i);
    });
    return sum;
}

// Where sessions stand after parts.rounds rounds.
RoundsLimited rounds_limited(const BandChain& chain, const Facts& facts, std::int64_t n, unsigned threads) {
    RoundsLimited out;
    std::vector<double> x(chain.cells, 0.0);
    {
        BandRounds rounds(chain, threads);
        play_rounds(rounds, n, chain.origin, chain.grid, x, out);
    }
    Picture ended;
    add_endings(chain, facts, x, ended);
    add_ended(ended.final_balances, ended.wagered, out);
    const BandLeads leads(chain, facts);
    out.lead_cents = over_playing_bands(chain, [&](std::size_t b, std::size_t i) { return x[i] * leads.mean[b]; });
    return out;
}

// f(target band, edge) for every edge of the chain.
template <class F>
void each_edge(const BandChain& chain, F&& f) {
    for (const Band& to : chain.bands) {
        for (const auto* edges : {&to.ahead, &to.self, &to.behind}) {
            for (const BandEdge& e : *edges) f(to, e);
        }
    }
}

// The levels of the chips' lead on the bands: the chain with each edge
// weighted by its pockets that keep the lead.
class BandLevels {
public:
    BandLevels(const BandChain& chain, const Facts& facts, const BandLeads& leads)
        : chain_(chain), facts_(facts), leads_(leads), keep_(kept(chain, leads)), visits_(keep_),
          zeros_(chain.back_cells, 0.0) {}

    std::size_t cells() const { return chain_.cells; }
    std::size_t start() const {
        const Band& band = chain_.bands[static_cast<std::size_t>(chain_.start_band)];
        return band.base + static_cast<std::size_t>(chain_.start_cell - band.low);
    }
    std::uint64_t bytes() const { return solve_bytes(chain_) + 2 * chain_.cells + 8 * chain_.back_cells; }

    template <class F>
    void each_lead(F&& f) const {
        for (std::size_t b = 0; b < chain_.bands.size(); ++b) {
            const Band& band = chain_.bands[b];
            bool plays = false;
            for (std::int64_t c = std::max(band.low, band.playable_from); c < band.high && !plays; ++c) {
                plays = band.reached[static_cast<std::size_t>(c - band.low)] != 0;
            }
            if (!plays) continue;
            for (const LeadClasses& classes : leads_.of[b]) {
                for (int i = 0; i < classes.count; ++i) f(classes.of[static_cast<std::size_t>(i)].lead);
            }
        }
    }

    Iterated solve(const std::vector<double>& source, double tolerance) {
        // Each level from nothing: the last level's back-flow is of another size.
        visits_.start_from(zeros_);
        return visits_.solve(source.data(), tolerance);
    }
    const std::vector<double>& x() const { return visits_.x(); }

    template <class F>
    void exits(const std::vector<double>& x, F&& f) const {
        each_reached(chain_, [&](const Band& band, std::int64_t c, std::size_t i) {
            if (x[i] == 0.0) return;  // no session at this level here
            const std::int64_t result = cents_of_cell(chain_, c) - facts_.start;
            if (c < band.playable_from) {
                f(result, x[i]);
                return;
            }
            const auto& moves = leads_.of[static_cast<std::size_t>(&band - chain_.bands.data())];
            for (std::size_t k = 0; k < band.moves.size(); ++k) {
                const BandMove& m = band.moves[k];
                if (c >= m.in_low && c < m.in_high) continue;
                for (int j = 0; j < moves[k].count; ++j) {
                    const LeadClass& lc = moves[k].of[static_cast<std::size_t>(j)];
                    f(result + m.offset + lc.lead, x[i] * (lc.pockets / 37.0));
                }
            }
        });
    }

    template <class F>
    void jumps(const std::vector<double>& x, F&& f) const {
        Tally tally;
        each_edge(chain_, [&](const Band& to, const BandEdge& e) {
            const LeadClasses& classes = leads_.at(e);
            const Band& from = chain_.bands[static_cast<std::size_t>(e.from)];
            for (int j = 0; j < classes.count; ++j) {
                const LeadClass& lc = classes.of[static_cast<std::size_t>(j)];
                if (lc.lead == 0) continue;
                tally(e.last - e.first);
                const double w = lc.pockets / 37.0;
                for (std::int64_t c = e.first; c < e.last; ++c) {
                    const double p = w * x[from.base + static_cast<std::size_t>(c - e.shift - from.low)];
                    if (p != 0.0) f(lc.lead, to.base + static_cast<std::size_t>(c - to.low), p);
                }
            }
        });
    }

private:
    static BandChain kept(const BandChain& chain, const BandLeads& leads) {
        BandChain out = chain;
        for (Band& band : out.bands) {
            for (auto* edges : {&band.ahead, &band.self, &band.behind}) {
                for (BandEdge& e : *edges) e.weight = leads.at(e).keeps();
            }
        }
        return out;
    }

    const BandChain& chain_;
    const Facts& facts_;
    const BandLeads& leads_;
    BandChain keep_;
    BandVisits visits_;
    std::vector<double> zeros_;
};

// The chips of the same sessions: the moments from one more solve of the
// chain (chips/chips.hpp), then the distribution level by level.
Chips band_chips(const BandChain& chain, const Facts& facts, const BandVisits& visits, const Picture& books,
                 const LevelBudget& budget) {
    Chips out;
    const BandLeads leads(chain, facts);
    const std::vector<double> v = visits.x();
    // The source of m: the lead each edge brings, by the visits at its source cells.
    std::vector<double> source(chain.cells, 0.0);
    {
        Tally tally;
        each_edge(chain, [&](const Band& to, const BandEdge& e) {
            const double lead = leads.at(e).mean();
            if (lead == 0.0) return;
            tally(e.last - e.first);
            const Band& from = chain.bands[static_cast<std::size_t>(e.from)];
            for (std::int64_t c = e.first; c < e.last; ++c) {
                source[to.base + static_cast<std::size_t>(c - to.low)] +=
                    lead * v[from.base + static_cast<std::size_t>(c - e.shift - from.low)];
            }
        });
    }
    const double size = std::max(norm1(source), 1.0);
    BandVisits lead_visits(chain, Flow::kAllSteps, visits.preconditioner());
    const Iterated done = lead_visits.solve(source.data(), kTolerance * size);
    out.residual = done.residual / size;
    out.converged = done.converged();
    const std::vector<double>& m = lead_visits.x();
    LeadSums sums;
    each_reached(chain, [&](const Band& band, std::int64_t c, std::size_t i) {
        const std::int64_t result = cents_of_cell(chain, c) - facts.start;
        if (c < band.playable_from) {
            sums.result_lead += static_cast<double>(result) * m[i];
            return;
        }
        const auto b = static_cast<std::size_t>(&band - chain.bands.data());
        sums.lead += v[i] * leads.mean[b];
        sums.lead_square += 2.0 * m[i] * leads.mean[b] + v[i] * leads.square[b];
        for (std::size_t k = 0; k < band.moves.size(); ++k) {
            const BandMove& move = band.moves[k];
            if (c >= move.in_low && c < move.in_high) continue;
            const LeadClasses& classes = leads.of[b][k];
            sums.result_lead += static_cast<double>(result + move.offset) *
                                (m[i] * move.weight + v[i] * classes.mean());
        }
    });
    set_moments(books.final_balances, facts.start, sums, out);
    Pace::at(Stage::Chips, 0.3);
    const double sd = std::sqrt(std::max(0.0, sums.lead_square - sums.lead * sums.lead));
    BandLevels levels(chain, facts, leads);
    by_levels(levels, budget, sums.lead, sd, out);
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

// The exposure's solves per step and the length's second solve: all
// independent, so one list of pieces run side by side (the length's first,
// the longest), each writing only its own results; then the length's rounds.
// The cut chains start from the whole chain's back-flow as its solve left
// it, and share its preconditioner as it was then.
void solve_parts(const BandChain& chain, BandVisits& visits, Parts parts, Picture& picture) {
    Pace::at(parts.exposure ? Stage::Exposure : Stage::Length, 0.0);
    std::optional<LengthSolve> length_solve;
    if (parts.length) length_solve.emplace(chain, visits.x());
    // The deepest step with a cell where a round is played.
    std::int32_t deepest = -1;
    each_reached(chain, [&](const Band& band, std::int64_t c, std::size_t) {
        if (c >= band.playable_from) deepest = std::max(deepest, band.step);
    });
    std::vector<CutSolve> cuts;
    std::vector<double> deep, back_flow;
    if (parts.exposure && deepest >= 0) {
        cuts.resize(static_cast<std::size_t>(deepest));
        deep = deep_shares(chain, visits.x(), deepest);
        back_flow = visits.back_flow();
    }
    const BandPreconditioner* shared = visits.preconditioner();
    const std::size_t first_cut = length_solve ? 1 : 0;
    const std::optional<Stage> stage = parts.exposure ? std::optional<Stage>(Stage::Exposure) : std::nullopt;
    side_by_side(first_cut + cuts.size(), parts.threads, stage, [&](std::size_t piece) {
        if (piece < first_cut) return length_solve->solve(visits);
        const std::size_t i = piece - first_cut;
        const auto k = static_cast<std::int32_t>(i) + 1;
        // A chain cut where sessions rarely go is nearly the whole one, whose
        // preconditioner serves; one cut lower down needs its own.
        const bool near_whole = deep[static_cast<std::size_t>(k)] < kNearWhole;
        BandVisits cut(chain, k, near_whole ? shared : nullptr);
        // It starts from the whole chain's back-flow, then, which it is near.
        if (near_whole) cut.start_from(back_flow);
        cuts[i].done = cut.solve(nullptr);
        cuts[i].probability = std::max(first_entries(chain, k, cut.x()), 0.0);
    });
    if (parts.exposure) picture.exposure = exposure_of(cuts, deepest >= 0);
    if (length_solve) picture.length = length(chain, visits, *length_solve, parts.threads);
}

}  // namespace

Picture band_picture(const BandChain& chain, const Facts& facts, Parts parts, const GoOn& go_on) {
    Pace::at(Stage::Prepare, 0.0);
    BandVisits visits(chain);
    return assemble(
        solve_bands(visits), parts, go_on, [&](Picture& out) { add_endings(chain, facts, visits.x(), out); },
        [&](Picture& out) { out.chips = band_chips(chain, facts, visits, out, parts.chips_budget); },
        [&](Picture& out) { solve_parts(chain, visits, parts, out); },
        [&] { return rounds_limited(chain, facts, parts.rounds, parts.threads); });
}

}  // namespace morvane::odds
