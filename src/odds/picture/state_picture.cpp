#include "odds/picture/state_picture.hpp"

#include "odds/numeric/vectors.hpp"
#include "odds/pace.hpp"
#include "odds/solve/state_solve.hpp"

#include <algorithm>
#include <utility>

namespace morvane::odds {

namespace {

constexpr double kPocket = 1.0 / 37.0;

bool plays(const StateChain& chain, std::size_t i) { return chain.rounds[i] != 0.0; }

void add_endings(const StateChain& chain, const Facts& facts, const std::vector<double>& x, Picture& out) {
    Endings endings(facts.start, chain.grid);
    double wagered = 0.0;
    Pace::step(static_cast<std::int64_t>(4 * chain.size()));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (plays(chain, i)) wagered += x[i] * static_cast<double>(facts.stake[static_cast<std::size_t>(chain.step[i])]);
        for (auto e = static_cast<std::size_t>(chain.exit_begin[i]); e < static_cast<std::size_t>(chain.exit_begin[i + 1]); ++e) {
            endings.add(chain.exit_cents[e], chain.exit_stop[e], x[i] * (chain.exit_pockets[e] * kPocket));
        }
    }
    out.final_balances = endings.summary(facts.start);
    out.wagered = wagered / 100.0;
}

// The chain played forward a round at a time from the start.
class StateRounds {
public:
    explicit StateRounds(const StateChain& chain) : chain_(chain), now_(chain.size(), 0.0), then_(chain.size()) {
        now_[0] = 1.0;
    }

    // For sessions of limited length (rounds.hpp), once each state's
    // balance in cents is set.
    void add_to(std::vector<double>& x) const {
        Pace::step(static_cast<std::int64_t>(chain_.size()));
        for (std::size_t i = 0; i < chain_.size(); ++i) x[i] += now_[i];
    }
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
    void set_balances(std::vector<std::int64_t> balance) { balance_ = std::move(balance); }

    double playing() const {
        Pace::step(static_cast<std::int64_t>(chain_.size()));
        double sum = 0.0;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (plays(chain_, i)) sum += now_[i];
        }
        return sum;
    }

    void next() {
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

double over_playing(const StateChain& chain, const std::vector<double>& x) {
    double sum = 0.0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (plays(chain, i)) sum += x[i];
    }
    return sum;
}

Length length(const StateChain& chain, StateVisits& visits) {
    Length out;
    const double sum_v = over_playing(chain, visits.x());
    std::vector<double> source = visits.x();
    source[0] -= 1.0;
    const double size = std::max(norm1(source), 1.0);
    const Iterated done = visits.solve(&source, kTolerance * size);
    Pace::at(Stage::Length, 0.5);
    out.residual = done.residual / size;
    out.converged = done.converged();
    set_moments(sum_v, over_playing(chain, visits.x()), out);
    StateRounds rounds(chain);
    add_percentiles(rounds, out);
    return out;
}

// Where sessions stand after n rounds. A state's balance is where its
// losing run began less the stakes of the steps below it.
RoundsLimited rounds_limited(const StateChain& chain, const Facts& facts, std::int64_t n) {
    RoundsLimited out;
    std::vector<double> x(chain.size(), 0.0);
    {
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
    Picture ended;
    add_endings(chain, facts, x, ended);
    add_ended(ended.final_balances, ended.wagered, out);
    return out;
}

// The states below step k, with their edges among themselves: a session
// that enters step k leaves this chain there. `kept` gives each state's
// place in it (-1 for states left out).
StateChain cut(const StateChain& chain, std::int32_t k, std::vector<std::int32_t>& kept) {
    StateChain out;
    out.grid = chain.grid;
    Pace::step(static_cast<std::int64_t>(4 * chain.size()));
    kept.assign(chain.size(), -1);
    std::int32_t n = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain.step[i] < k) kept[i] = n++;
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (kept[i] < 0) continue;
        out.begin.push_back(static_cast<std::int32_t>(out.to.size()));
        for (auto e = static_cast<std::size_t>(chain.begin[i]); e < static_cast<std::size_t>(chain.begin[i + 1]); ++e) {
            const std::int32_t to = kept[static_cast<std::size_t>(chain.to[e])];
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
    out.begin.push_back(static_cast<std::int32_t>(out.to.size()));
    return out;
}

Exposure exposure(const StateChain& chain) {
    Exposure out;
    std::int32_t deepest = -1;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (plays(chain, i)) deepest = std::max(deepest, chain.step[i]);
    }
    if (deepest < 0) return out;
    out.steps.push_back(StepExposure{0, 1.0});
    std::vector<std::int32_t> kept;
    for (std::int32_t k = 1; k <= deepest; ++k) {
        Pace::at(Stage::Exposure, static_cast<double>(k - 1) / static_cast<double>(deepest));
        const StateChain below = cut(chain, k, kept);
        StateVisits visits(below);
        const Iterated done = visits.solve(nullptr);
        out.residual = std::max(out.residual, done.residual);
        out.converged = out.converged && done.converged();
        out.iterations += done.iterations;
        // Rounds lost at step k - 1 into a state of step k that plays.
        double entered = 0.0;
        Pace::step(static_cast<std::int64_t>(chain.size()));
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (chain.step[i] != k - 1 || kept[i] < 0) continue;
            for (auto e = static_cast<std::size_t>(chain.begin[i]); e < static_cast<std::size_t>(chain.begin[i + 1]); ++e) {
                const auto j = static_cast<std::size_t>(chain.to[e]);
                if (chain.step[j] == k && plays(chain, j)) {
                    entered += chain.pockets[e] * kPocket * visits.x()[static_cast<std::size_t>(kept[i])];
                }
            }
        }
        out.steps.push_back(StepExposure{k, std::max(entered, 0.0)});
    }
    return out;
}

}  // namespace

Picture state_picture(const StateChain& chain, const Facts& facts, Parts parts, const GoOn& go_on) {
    Pace::at(Stage::Prepare, 0.0);
    StateVisits visits(chain);
    return assemble(
        solve_states(visits), parts, go_on, [&](Picture& out) { add_endings(chain, facts, visits.x(), out); },
        [&](Picture& out) {
            // The exposure first: the length's second solve moves the visits on.
            if (parts.exposure) {
                Pace::at(Stage::Exposure, 0.0);
                out.exposure = exposure(chain);
            }
            if (parts.length) {
                Pace::at(Stage::Length, 0.0);
                out.length = length(chain, visits);
            }
        },
        [&] { return rounds_limited(chain, facts, parts.rounds); });
}

}  // namespace morvane::odds
