/*
 * Works out a session plan's figures from its chain of states: one solve gives the expected visits
 * to each state, and passes over the edges and exits turn those visits into endings, stakes,
 * chips, exposure and length. The visits object is shared, and its order of use matters: the
 * endings and the chips read the first solve's result, then the length's solve overwrites it with
 * a second one. Exposure solves its own smaller chains, and sessions of limited length are played
 * forward from the start without a solve, so neither depends on what the visits hold at that
 * moment.
 */
#include "odds/picture/state_picture.hpp"

#include "odds/crew.hpp"
#include "odds/numeric/vectors.hpp"
#include "odds/pace.hpp"
#include "odds/solve/state_solve.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace morvane::odds {

namespace {

// Edges and exits carry whole pocket counts, and this turns a count into a probability: 18 pockets
// give 18/37, about 0.486.
constexpr double kPocket = 1.0 / 37.0;

// An exact zero marks a state where a session stops before staking, so the comparison needs no
// tolerance.
bool plays(const StateChain& chain, std::size_t i) { return chain.rounds[i] != 0.0; }

// Takes any expected number of stays per state as `x`: the full visits for the whole session, or
// the summed rounds of a limited one. An exit then gets x[i] times its pockets over 37.
void add_endings(const StateChain& chain, const Facts& facts, const std::vector<double>& x, Picture& out) {
    Endings endings(facts.start, chain.grid);
    double wagered = 0.0;
    Pace::step(static_cast<std::int64_t>(4 * chain.size()));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // Every stay at a playing state stakes that step's total once: 2.5 expected stays at a
        // step costing 300 cents add 750 cents.
        if (plays(chain, i)) wagered += x[i] * static_cast<double>(facts.stake[static_cast<std::size_t>(chain.step[i])]);
        for (auto e = static_cast<std::size_t>(chain.exit_begin[i]); e < static_cast<std::size_t>(chain.exit_begin[i + 1]); ++e) {
            endings.add(chain.exit_cents[e], chain.exit_stop[e], x[i] * (chain.exit_pockets[e] * kPocket));
        }
    }
    out.final_balances = endings.summary(facts.start);
    // Stakes are summed in cents and reported in units, so 750 becomes 7.5.
    out.wagered = wagered / 100.0;
}

// The chain played forward a round at a time from the start.
class StateRounds {
public:
    // All sessions begin in state 0, with probability 1. `then_` needs no starting values because
    // next() clears it before use.
    explicit StateRounds(const StateChain& chain) : chain_(chain), now_(chain.size(), 0.0), then_(chain.size()) {
        now_[0] = 1.0;
    }

    // For sessions of limited length (rounds.hpp), once each state's
    // balance in cents is set.
    void add_to(std::vector<double>& x) const {
        Pace::step(static_cast<std::int64_t>(chain_.size()));
        for (std::size_t i = 0; i < chain_.size(); ++i) x[i] += now_[i];
    }
    // Completes X after the last round: sessions now at a stopping state have ended, though no
    // further round takes them out, so their exits must be counted too.
    void add_stopped_to(std::vector<double>& x) const {
        Pace::step(static_cast<std::int64_t>(chain_.size()));
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (!plays(chain_, i)) x[i] += now_[i];
        }
    }
    template <class F>
    void each_playing(F&& f) const {
        Pace::step(static_cast<std::int64_t>(chain_.size()));
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (plays(chain_, i)) f(balance_[i], now_[i]);
        }
    }
    // Must be called before each_playing(), which indexes these balances by state. The length's
    // percentiles use just playing() and next() and can leave them unset.
    void set_balances(std::vector<std::int64_t> balance) { balance_ = std::move(balance); }

    double playing() const {
        Pace::step(static_cast<std::int64_t>(chain_.size()));
        double sum = 0.0;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (plays(chain_, i)) sum += now_[i];
        }
        return sum;
    }

    // Moves each state's share along its edges; what leaves through exits is not carried over, so
    // the total shrinks as sessions end. A share of 0.5 on an edge of 18 pockets passes on 0.5 x
    // 18/37, about 0.243.
    void next() {
        // After the swap below this buffer holds the previous round's distribution, which would be
        // added in again if it were not cleared.
        std::fill(then_.begin(), then_.end(), 0.0);
        Tally tally;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            tally(4);
            for (auto e = static_cast<std::size_t>(chain_.begin[i]); e < static_cast<std::size_t>(chain_.begin[i + 1]); ++e) {
                then_[static_cast<std::size_t>(chain_.to[e])] += chain_.pockets[e] * kPocket * now_[i];
            }
        }
        now_.swap(then_);
    }

private:
    const StateChain& chain_;
    std::vector<double> now_, then_;
    std::vector<std::int64_t> balance_;
};

// One stay at a playing state is one round, so over the visits this sum is the expected number of
// rounds.
double over_playing(const StateChain& chain, const std::vector<double>& x) {
    double sum = 0.0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (plays(chain, i)) sum += x[i];
    }
    return sum;
}

// The length's second solve, and what it needs of the visits before it
// moves them on.
struct LengthSolve {
    double sum_v = 0.0;
    std::vector<double> source;
    double size = 0.0;
    Iterated done{};

    // Copies v into `source` and takes its sum here, because solve() replaces the contents of the
    // visits with w.
    LengthSolve(const StateChain& chain, const std::vector<double>& v) : source(v) {
        sum_v = over_playing(chain, v);
        // State 0 is the start, so this forms v - e_start: the sum over rounds from the first on,
        // without the distribution before any round.
        source[0] -= 1.0;
        // The floor of 1 keeps the tolerance and the later division meaningful when the source
        // vanishes: a session that stops at once has v = e_start, hence a source of all zeros.
        size = std::max(norm1(source), 1.0);
    }
    void solve(StateVisits& visits) { done = visits.solve(&source, kTolerance * size); }
};

// Call it after `solved` has run on the same visits: it reads w from them, while the sum of v
// comes from the copy taken earlier.
Length length(const StateChain& chain, const StateVisits& visits, const LengthSolve& solved) {
    Length out;
    Pace::at(Stage::Length, 0.5);
    out.residual = solved.done.residual / solved.size;
    out.converged = solved.done.converged();
    // With sums 3 for v and 4 for w, the second moment is 3 + 2 x 4 = 11, the variance 11 - 9 = 2
    // and the deviation about 1.41.
    set_moments(solved.sum_v, over_playing(chain, visits.x()), out);
    StateRounds rounds(chain);
    add_percentiles(rounds, out);
    return out;
}

// Where sessions stand after n rounds. A state's balance is where its
// losing run began less the stakes of the steps below it.
RoundsLimited rounds_limited(const StateChain& chain, const Facts& facts, std::int64_t n) {
    RoundsLimited out;
    // Collects the expected stays during the first n rounds, and stands in for the visits in the
    // endings' pass below.
    std::vector<double> x(chain.size(), 0.0);
    {
        // Running totals of the stakes with a leading 0: stakes of 100, 200 and 400 give 0, 100,
        // 300, 700. A state at step 2 whose run began at 5000 thus holds 5000 - 300 = 4700, before
        // staking its own 400.
        std::vector<std::int64_t> run_cost{0};
        for (std::int64_t stake : facts.stake) run_cost.push_back(run_cost.back() + stake);
        std::vector<std::int64_t> balance(chain.size());
        for (std::size_t i = 0; i < chain.size(); ++i) {
            balance[i] = chain.origin[i] - run_cost[static_cast<std::size_t>(chain.step[i])];
        }
        StateRounds rounds(chain);
        rounds.set_balances(std::move(balance));
        play_rounds(rounds, n, facts.start, chain.grid, x, out);
    }
    // A scratch picture, so that the same endings' pass serves limited sessions; just its balances
    // and its stake total are taken over.
    Picture ended;
    add_endings(chain, facts, x, ended);
    add_ended(ended.final_balances, ended.wagered, out);
    for (std::size_t i = 0; i < chain.size(); ++i) out.lead_cents += x[i] * chain.lead_mean[i];
    return out;
}

// Each state's balance in cents: where its losing run began less the
// stakes of the steps below it.
std::vector<std::int64_t> balances(const StateChain& chain, const Facts& facts) {
    // Entry k leaves out step k's own stake, so the balance is the one held before the round is
    // played.
    std::vector<std::int64_t> run_cost{0};
    for (std::int64_t stake : facts.stake) run_cost.push_back(run_cost.back() + stake);
    std::vector<std::int64_t> out(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        out[i] = chain.origin[i] - run_cost[static_cast<std::size_t>(chain.step[i])];
    }
    return out;
}

// The lead classes of edge e from state i (of balance `cents`).
LeadClasses edge_leads(const StateChain& chain, const Facts& facts, const std::vector<std::int64_t>& balance,
                       std::size_t i, std::size_t e) {
    const std::int32_t step = chain.step[i];
    // The difference in balance between the edge's two states is the round's result in the books,
    // in cents; `e` must be one of the edges of state i.
    return lead_classes(facts.stakes[static_cast<std::size_t>(step)], step, chain.outcome[e],
                        balance[static_cast<std::size_t>(chain.to[e])] - balance[i]);
}

// f(result + lead, probability) for every way out of play of state i,
// with x its visits.
template <class F>
void each_exit(const StateChain& chain, const Facts& facts, const std::vector<std::int64_t>& balance, std::size_t i,
               double x, F&& f) {
    // Probabilities scale with `x`: callers pass the visits for expected shares, 1 for the chances
    // of a single visit, or 0 when they want the leads alone.
    for (auto e = static_cast<std::size_t>(chain.exit_begin[i]); e < static_cast<std::size_t>(chain.exit_begin[i + 1]); ++e) {
        const std::int64_t result = chain.exit_cents[e] - facts.start;
        // The session stops before its round, so no pocket divides it: the whole of `x` leaves,
        // with no lead added.
        if (chain.exit_outcome[e] == StateChain::kStopped) {
            f(result, 0, x);
            continue;
        }
        const std::int32_t step = chain.step[i];
        const LeadClasses classes = lead_classes(facts.stakes[static_cast<std::size_t>(step)], step,
                                                 chain.exit_outcome[e], chain.exit_cents[e] - balance[i]);
        for (int j = 0; j < classes.count; ++j) {
            const LeadClass& lc = classes.of[static_cast<std::size_t>(j)];
            f(result, lc.lead, x * (lc.pockets * kPocket));
        }
    }
}

// The levels of the chips' lead state by state: the chain with each edge's
// pockets those that keep the lead.
class StateLevels {
public:
    StateLevels(const StateChain& chain, const Facts& facts, const std::vector<std::int64_t>& balance)
        : chain_(chain), facts_(facts), balance_(balance), keep_(kept(chain, facts, balance)), visits_(keep_) {}

    std::size_t cells() const { return chain_.size(); }
    std::size_t start() const { return 0; }
    std::uint64_t bytes() const { return state_chain_bytes(static_cast<std::int64_t>(chain_.size())); }

    // Reports the lead of every class on the edges and exits of playing states, zeros and repeats
    // included, so the receiver has to cope with duplicates.
    template <class F>
    void each_lead(F&& f) const {
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (!plays(chain_, i)) continue;
            for (auto e = static_cast<std::size_t>(chain_.begin[i]); e < static_cast<std::size_t>(chain_.begin[i + 1]); ++e) {
                const LeadClasses classes = edge_leads(chain_, facts_, balance_, i, e);
                for (int j = 0; j < classes.count; ++j) f(classes.of[static_cast<std::size_t>(j)].lead);
            }
            each_exit(chain_, facts_, balance_, i, 0.0, [&](std::int64_t, std::int64_t lead, double) { f(lead); });
        }
    }

    Iterated solve(const std::vector<double>& source, double tolerance) { return visits_.solve(&source, tolerance); }
    const std::vector<double>& x() const { return visits_.x(); }

    // The value passed on is the result plus the last round's own lead; the lead already gathered
    // at the level is not in it.
    template <class F>
    void exits(const std::vector<double>& x, F&& f) const {
        Pace::step(static_cast<std::int64_t>(4 * chain_.size()));
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (x[i] == 0.0) continue;  // no session at this level here
            each_exit(chain_, facts_, balance_, i, x[i],
                      [&](std::int64_t result, std::int64_t lead, double p) { f(result + lead, p); });
        }
    }

    template <class F>
    void jumps(const std::vector<double>& x, F&& f) const {
        Pace::step(static_cast<std::int64_t>(4 * chain_.size()));
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (x[i] == 0.0) continue;
            for (auto e = static_cast<std::size_t>(chain_.begin[i]); e < static_cast<std::size_t>(chain_.begin[i + 1]); ++e) {
                const LeadClasses classes = edge_leads(chain_, facts_, balance_, i, e);
                for (int j = 0; j < classes.count; ++j) {
                    const LeadClass& lc = classes.of[static_cast<std::size_t>(j)];
                    // Classes with lead 0 are left out because keep_ already moves them within the
                    // level; passing them on here would count those sessions twice.
                    if (lc.lead != 0) f(lc.lead, static_cast<std::size_t>(chain_.to[e]), x[i] * (lc.pockets * kPocket));
                }
            }
        }
    }

private:
    // Splits each edge between staying and jumping: with 12 pockets at lead 0 and 6 at lead 25,
    // the kept edge has 12 and jumps() sends 6/37 of the visits on. An edge with none at lead 0
    // stays in place with 0 pockets, so edge numbers match the full chain's.
    static StateChain kept(const StateChain& chain, const Facts& facts, const std::vector<std::int64_t>& balance) {
        StateChain out = chain;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            for (auto e = static_cast<std::size_t>(chain.begin[i]); e < static_cast<std::size_t>(chain.begin[i + 1]); ++e) {
                const LeadClasses classes = edge_leads(chain, facts, balance, i, e);
                int pockets = 0;
                for (int j = 0; j < classes.count; ++j) {
                    const LeadClass& lc = classes.of[static_cast<std::size_t>(j)];
                    if (lc.lead == 0) pockets += lc.pockets;
                }
                out.pockets[e] = static_cast<std::uint8_t>(pockets);
            }
        }
        return out;
    }

    // Held by reference, so the chain, the facts and the balances must outlive this object.
    const StateChain& chain_;
    const Facts& facts_;
    const std::vector<std::int64_t>& balance_;
    // Declared before visits_ because members are built in this order and visits_ is constructed
    // from it.
    StateChain keep_;
    StateVisits visits_;
};

// The chips of the same sessions: the moments from one more solve of the
// chain (chips/chips.hpp), then the distribution level by level.
Chips state_chips(const StateChain& chain, const Facts& facts, const StateVisits& visits, const Picture& books,
                  const LevelBudget& budget) {
    Chips out;
    const std::vector<std::int64_t> balance = balances(chain, facts);
    // These must still be the first solve's visits, which is why the chips come before the length.
    // The lead's solve below has a StateVisits of its own and leaves `visits` as it was.
    const std::vector<double> v = visits.x();
    std::vector<double> source(chain.size(), 0.0);
    Pace::step(static_cast<std::int64_t>(8 * chain.size()));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (auto e = static_cast<std::size_t>(chain.begin[i]); e < static_cast<std::size_t>(chain.begin[i + 1]); ++e) {
            // Feeds each round's expected lead into the state the edge reaches, weighted by the
            // visits to the state it leaves.
            source[static_cast<std::size_t>(chain.to[e])] += v[i] * edge_leads(chain, facts, balance, i, e).mean();
        }
    }
    const double size = std::max(norm1(source), 1.0);
    StateVisits lead_visits(chain);
    const Iterated done = lead_visits.solve(&source, kTolerance * size);
    out.residual = done.residual / size;
    out.converged = done.converged();
    // m[i] is the lead gathered before each visit to state i, summed over the visits in
    // expectation; it is already weighted by visits and must not be multiplied by v again.
    const std::vector<double>& m = lead_visits.x();
    LeadSums sums;
    Pace::step(static_cast<std::int64_t>(8 * chain.size()));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        sums.lead += v[i] * chain.lead_mean[i];
        // A round's lead d on top of L raises the square by 2Ld + d squared: from 30, a lead of 10
        // adds 600 + 100 = 700, which is 1600 - 900.
        sums.lead_square += 2.0 * m[i] * chain.lead_mean[i] + v[i] * chain.lead_square[i];
        // Each way out carries the lead before the round (m) and the round's own (v).
        each_exit(chain, facts, balance, i, 1.0, [&](std::int64_t result, std::int64_t lead, double p) {
            // `p` is the chance of this exit for one visit, as 1.0 was passed in, so it scales
            // both terms; at a stop before the round the second term is 0.
            sums.result_lead += static_cast<double>(result) * p * (m[i] + v[i] * static_cast<double>(lead));
        });
    }
    // Needs the books' final balances, which the endings have set by the time assemble() asks for
    // the chips.
    set_moments(books.final_balances, facts.start, sums, out);
    Pace::at(Stage::Chips, 0.3);
    // Rounding can take a variance near zero slightly below it, and the square root would then be
    // NaN.
    const double sd = std::sqrt(std::max(0.0, sums.lead_square - sums.lead * sums.lead));
    StateLevels levels(chain, facts, balance);
    by_levels(levels, budget, sums.lead, sd, out);
    return out;
}

// The states below step k, with their edges among themselves: a session
// that enters step k leaves this chain there. `kept` gives each state's
// place in it (-1 for states left out).
StateChain cut(const StateChain& chain, std::int32_t k, std::vector<std::int32_t>& kept) {
    // Fills what the visits' solve needs but no exits, outcomes or leads, so the result cannot be
    // passed to the endings or the chips.
    StateChain out;
    out.grid = chain.grid;
    Pace::step(static_cast<std::int64_t>(4 * chain.size()));
    kept.assign(chain.size(), -1);
    std::int32_t n = 0;
    // Numbers all kept states before any edge is copied, since an edge may point to a later state.
    // For k = 2, steps 0, 1, 2, 0 become 0, 1, -1, 2.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain.step[i] < k) kept[i] = n++;
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (kept[i] < 0) continue;
        out.begin.push_back(static_cast<std::int32_t>(out.to.size()));
        for (auto e = static_cast<std::size_t>(chain.begin[i]); e < static_cast<std::size_t>(chain.begin[i + 1]); ++e) {
            const std::int32_t to = kept[static_cast<std::size_t>(chain.to[e])];
            // The pockets of a dropped edge are not shared out among the others: that missing
            // probability is what takes the session out of the chain.
            if (to < 0) continue;
            out.to.push_back(to);
            out.pockets.push_back(chain.pockets[e]);
        }
        out.win.push_back(chain.win[i]);
        out.rounds.push_back(chain.rounds[i]);
        out.final_balance.push_back(chain.final_balance[i]);
        out.origin.push_back(chain.origin[i]);
        out.step.push_back(chain.step[i]);
    }
    // The closing entry gives the last state an end for its edges, as begin[i + 1] is read for
    // every state.
    out.begin.push_back(static_cast<std::int32_t>(out.to.size()));
    return out;
}

// The exposure's solve for step k: the chain cut there, solved, and the
// rounds lost at step k - 1 into a state of step k that plays.
CutSolve cut_at(const StateChain& chain, std::int32_t k) {
    // Entering step k ends a session's stay in the cut chain, so it happens at most once and its
    // expected count is its probability. With 1.2 visits to one state and 19 pockets into a
    // playing state, that adds 1.2 x 19/37, about 0.616.
    std::vector<std::int32_t> kept;
    const StateChain below = cut(chain, k, kept);
    StateVisits visits(below);
    CutSolve out;
    out.done = visits.solve(nullptr);
    double entered = 0.0;
    Pace::step(static_cast<std::int64_t>(chain.size()));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain.step[i] != k - 1 || kept[i] < 0) continue;
        for (auto e = static_cast<std::size_t>(chain.begin[i]); e < static_cast<std::size_t>(chain.begin[i + 1]); ++e) {
            const auto j = static_cast<std::size_t>(chain.to[e]);
            // A state of step k where no round is played does not count: the session reaches the
            // step but stakes nothing there.
            if (chain.step[j] == k && plays(chain, j)) {
                // Two numberings meet here: edges and targets come from the full chain, because
                // the cut one has dropped them, while the visits are indexed by place in the cut
                // chain.
                entered += chain.pockets[e] * kPocket * visits.x()[static_cast<std::size_t>(kept[i])];
            }
        }
    }
    // An iterative solve can leave tiny negative visits, which must not show up as a negative
    // probability.
    out.probability = std::max(entered, 0.0);
    return out;
}

// The exposure's solves per step and the length's second solve, side by
// side (the length's first, the longest), each writing only its own
// results; then the length's rounds.
void solve_parts(const StateChain& chain, StateVisits& visits, Parts parts, Picture& picture) {
    Pace::at(parts.exposure ? Stage::Exposure : Stage::Length, 0.0);
    std::optional<LengthSolve> length_solve;
    // Built before the pieces start, as one of them overwrites the visits that it copies.
    if (parts.length) length_solve.emplace(chain, visits.x());
    std::int32_t deepest = -1;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (plays(chain, i)) deepest = std::max(deepest, chain.step[i]);
    }
    // One cut for each step from 1 to the deepest, so a deepest step of 3 gives three; step 0
    // needs no solve. The size is fixed beforehand so that each piece writes to its own element.
    std::vector<CutSolve> cuts(parts.exposure && deepest >= 0 ? static_cast<std::size_t>(deepest) : 0);
    const std::size_t first_cut = length_solve ? 1 : 0;
    const std::optional<Stage> stage = parts.exposure ? std::optional<Stage>(Stage::Exposure) : std::nullopt;
    side_by_side(first_cut + cuts.size(), parts.threads, stage, [&](std::size_t piece) {
        // Piece 0 is the length's solve when it is asked for, and the cuts follow it. This is the
        // one piece that touches `visits`; the cuts read the chain alone.
        if (piece < first_cut) return length_solve->solve(visits);
        const std::size_t i = piece - first_cut;
        cuts[i] = cut_at(chain, static_cast<std::int32_t>(i) + 1);
    });
    if (parts.exposure) picture.exposure = exposure_of(cuts, deepest >= 0);
    // Has to wait for all pieces to finish, since it reads w from the visits.
    if (length_solve) picture.length = length(chain, visits, *length_solve);
}

}  // namespace

Picture state_picture(const StateChain& chain, const Facts& facts, Parts parts, const GoOn& go_on) {
    Pace::at(Stage::Prepare, 0.0);
    StateVisits visits(chain);
    // The solve is an argument, so it finishes before assemble() calls any of the functions below,
    // which read `visits` by reference at the time they run.
    return assemble(
        solve_states(visits), parts, go_on, [&](Picture& out) { add_endings(chain, facts, visits.x(), out); },
        [&](Picture& out) { out.chips = state_chips(chain, facts, visits, out, parts.chips_budget); },
        [&](Picture& out) { solve_parts(chain, visits, parts, out); },
        [&] { return rounds_limited(chain, facts, parts.rounds); });
}

}  // namespace morvane::odds
