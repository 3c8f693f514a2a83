#include "odds/chain.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace morvane::odds {

namespace {

struct Outcome {
    int pockets;  // of 37
    bool dozen;
    bool column;
};
// At step 2 or below only the dozen is settled; above it the four cases.
constexpr Outcome kLow[] = {{12, true, false}, {25, false, false}};
constexpr Outcome kHigh[] = {{4, true, true}, {8, true, false}, {8, false, true}, {17, false, false}};

Books copy_books(const Books& books) {
    Books view;
    view.initial_balance = books.initial_balance.copy();
    view.goal = books.goal.copy();
    view.max_loss = books.max_loss.copy();
    view.balance = books.balance.copy();
    return view;
}

// Balance cells and, per step, the state id of each (cell, straight-win class).
class StateIndex {
public:
    StateIndex(const Plan& plan, std::int64_t grid, std::int64_t max_states)
        : origin_(plan.origin), grid_(grid), max_states_(max_states) {
        const double lo = value_of(plan.books.floor()) * 100.0 - static_cast<double>(origin_);
        const double hi = value_of(plan.books.target()) * 100.0 - static_cast<double>(origin_);
        low_ = static_cast<std::int64_t>(std::floor(lo / static_cast<double>(grid))) - 1;
        const auto high = static_cast<std::int64_t>(std::ceil(hi / static_cast<double>(grid))) + 1;
        cells_ = high - low_ + 1;
    }

    // The id of the state, created (and queued) on first sight.
    std::int32_t of(std::int64_t cents, std::int64_t step, std::int64_t straight_wins) {
        if ((cents - origin_) % grid_ != 0) throw OffGrid{};
        const std::int64_t cell = (cents - origin_) / grid_ - low_;
        if (cell < 0 || cell >= cells_ || step < 0) {
            pycore::raise(PyExc_RuntimeError, "exact odds: a state in play fell outside the state space");
        }
        // Steps are reached one above another, each with room for every cell.
        while (static_cast<std::int64_t>(slots_.size()) <= step) {
            const auto steps = static_cast<std::int64_t>(slots_.size()) + 1;
            if (static_cast<double>(cells_) * static_cast<double>(steps) * 4.0 > static_cast<double>(max_states_)) {
                refuse_size(cells_, steps, max_states_);
            }
            slots_.emplace_back(static_cast<std::size_t>(cells_) * 4, -1);
        }
        auto& slot = slots_[static_cast<std::size_t>(step)];
        std::int32_t& id = slot[static_cast<std::size_t>(cell * 4 + std::min<std::int64_t>(straight_wins, 3))];
        if (id < 0) {
            id = static_cast<std::int32_t>(cell_.size());
            cell_.push_back(static_cast<std::int32_t>(cell));
            step_.push_back(static_cast<std::int32_t>(step));
            class_.push_back(static_cast<std::uint8_t>(std::min<std::int64_t>(straight_wins, 3)));
        }
        return id;
    }

    std::size_t size() const { return cell_.size(); }
    std::int64_t low() const { return low_; }
    std::int64_t cells() const { return cells_; }
    std::int64_t cell(std::size_t i) const { return cell_[i]; }
    std::int64_t step(std::size_t i) const { return step_[i]; }
    std::int64_t straight_wins(std::size_t i) const { return class_[i]; }
    std::int64_t cents(std::size_t i) const { return origin_ + (low_ + cell_[i]) * grid_; }

private:
    std::int64_t origin_;
    std::int64_t grid_;
    std::int64_t max_states_;
    std::int64_t low_ = 0;
    std::int64_t cells_ = 0;
    std::vector<std::vector<std::int32_t>> slots_;
    std::vector<std::int32_t> cell_;
    std::vector<std::int32_t> step_;
    std::vector<std::uint8_t> class_;
};

std::int64_t balance_cents(const Amount& balance) {
    if (auto c = cents_of(balance)) return *c;
    pycore::raise_format(PyExc_ValueError, "exact odds: a balance (%R) is out of the solver's range",
                         balance.object().get());
}

// State by state through the money rules: the reference the fast build is
// checked against, and the way when a step's moves depend on the balance.
Chain build_per_state(Plan& plan, std::int64_t grid, std::int64_t max_states) {
    StateIndex index(plan, grid, max_states);
    Books view = copy_books(plan.books);
    const AskedMultipliers multipliers = plan.multipliers();
    Chain chain;
    chain.grid = grid;
    std::vector<std::int64_t> run_cost{0};  // stakes of the steps below each step, in cents
    index.of(plan.origin, 0, 0);
    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::int64_t cents = index.cents(i);
        // The balance as the simulator holds it: an int while every amount is one.
        view.balance = plan.all_int() ? Amount::integer(cents / 100) : Amount::real(static_cast<double>(cents) / 100.0);
        const std::int64_t step = index.step(i);
        const Stakes& stakes = plan.step(step).stakes;
        while (static_cast<std::int64_t>(run_cost.size()) <= step + 1) {
            const auto below = static_cast<std::int64_t>(run_cost.size()) - 1;
            run_cost.push_back(run_cost.back() + cents_of(plan.step(below).stakes.total).value_or(0));
        }
        chain.begin.push_back(static_cast<std::int32_t>(chain.to.size()));
        chain.origin.push_back(cents + run_cost[static_cast<std::size_t>(step)]);
        chain.step.push_back(static_cast<std::int32_t>(step));
        if (breaks_floor(view, stakes.total)) {
            chain.win.push_back(0.0);
            chain.rounds.push_back(0.0);
            chain.final_balance.push_back(value_of(view.balance));
            continue;
        }
        Amount staked = view.balance.copy();
        deduct(staked, stakes.dozen);
        deduct(staked, stakes.column);
        double win = 0.0;
        double final_balance = 0.0;
        for (const Outcome& o : step <= 2 ? std::span<const Outcome>(kLow) : std::span<const Outcome>(kHigh)) {
            Amount balance = staked.copy();
            Progression p{step, index.straight_wins(i)};
            settle(balance, p, plan.base_unit, multipliers, [&] { return o.dozen; }, [&] { return o.column; });
            view.balance = std::move(balance);
            const double probability = o.pockets / 37.0;
            if (view.in_play()) {
                chain.to.push_back(index.of(balance_cents(view.balance), p.step, p.straight_wins));
                chain.pockets.push_back(static_cast<std::uint8_t>(o.pockets));
            } else {
                if (view.reached_target()) win += probability;
                final_balance += probability * value_of(view.balance);
            }
        }
        chain.win.push_back(win);
        chain.rounds.push_back(1.0);
        chain.final_balance.push_back(final_balance);
    }
    chain.begin.push_back(static_cast<std::int32_t>(chain.to.size()));
    return chain;
}

// Thrown when a move of the balance is not the same at both ends of the play
// range (rounding that depends on the balance): the chain is then built
// state by state.
struct Irregular {};

// Balance cells with the session's bounds: cells [play_low, play_high) are in
// play, cells from play_high on have reached the goal. Both bounds are found
// through the money rules' own comparisons (they are monotone in the balance).
struct Cells {
    Books view;
    std::int64_t origin, grid, low, count;
    bool all_int;
    std::int64_t play_low = 0, play_high = 0;

    std::int64_t cents(std::int64_t cell) const { return origin + (low + cell) * grid; }
    Amount amount(std::int64_t cell) const { return at(cents(cell)); }
    Amount at(std::int64_t c) const {
        return all_int ? Amount::integer(c / 100) : Amount::real(static_cast<double>(c) / 100.0);
    }
    // The first cell of [0, count] where `holds` (monotone: false, then true).
    template <class Holds>
    std::int64_t first(Holds&& holds) {
        std::int64_t a = 0, b = count;
        while (a < b) {
            const std::int64_t m = a + (b - a) / 2;
            view.balance = amount(m);
            if (holds()) b = m; else a = m + 1;
        }
        return a;
    }
};

// What every state of one step and straight-win class does, as offsets of
// its cell: the outcomes of a round (kept or leaving play is up to the cell)
// and the first cell whose balance covers the step's stakes.
struct Move {
    std::int32_t pockets;
    std::int64_t offset;  // in cents
    std::int32_t step;
    std::uint8_t straight_wins;
};
struct Rule {
    std::int64_t playable_from = 0;
    int moves = 0;
    Move move[4];
};

Rule make_rule(Plan& plan, Cells& cells, const AskedMultipliers& multipliers, std::int64_t step, std::int64_t sw) {
    const Stakes& stakes = plan.step(step).stakes;
    Rule rule;
    rule.playable_from = cells.first([&] { return !breaks_floor(cells.view, stakes.total); });
    auto settled = [&](std::int64_t cell, const Outcome& o, Progression& p) {
        Amount balance = cells.amount(cell);
        deduct(balance, stakes.dozen);
        deduct(balance, stakes.column);
        settle(balance, p, plan.base_unit, multipliers, [&] { return o.dozen; }, [&] { return o.column; });
        if (auto c = cents_of(balance)) return *c - cells.cents(cell);
        throw Irregular{};
    };
    for (const Outcome& o : step <= 2 ? std::span<const Outcome>(kLow) : std::span<const Outcome>(kHigh)) {
        Progression p{step, sw}, q{step, sw};
        const std::int64_t offset = settled(cells.play_low, o, p);
        if (settled(cells.play_high - 1, o, q) != offset) throw Irregular{};
        rule.move[rule.moves++] = Move{o.pockets, offset, static_cast<std::int32_t>(p.step),
                                       static_cast<std::uint8_t>(std::min<std::int64_t>(p.straight_wins, 3))};
    }
    return rule;
}

// The same chain as build_per_state, with the money rules asked once per
// step and class instead of once per state.
Chain build_by_rule(Plan& plan, std::int64_t grid, std::int64_t max_states) {
    StateIndex index(plan, grid, max_states);
    Cells cells{copy_books(plan.books), plan.origin, grid, index.low(), index.cells(), plan.all_int()};
    cells.play_low = cells.first([&] { return cells.view.floor() <= cells.view.balance; });
    cells.play_high = cells.first([&] { return cells.view.reached_target(); });
    const AskedMultipliers multipliers = plan.multipliers();
    std::vector<Rule> rules;  // 4 per step
    std::vector<bool> made;
    Chain chain;
    chain.grid = grid;
    std::vector<std::int64_t> run_cost{0};
    index.of(plan.origin, 0, 0);
    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::int64_t cell = index.cell(i);
        const std::int64_t step = index.step(i);
        const std::int64_t sw = index.straight_wins(i);
        const auto r = static_cast<std::size_t>(step * 4 + sw);
        if (r >= rules.size()) {
            rules.resize(r + 4 - r % 4);
            made.resize(rules.size(), false);
        }
        if (!made[r]) {
            rules[r] = make_rule(plan, cells, multipliers, step, sw);
            made[r] = true;
        }
        const Rule& rule = rules[r];
        while (static_cast<std::int64_t>(run_cost.size()) <= step + 1) {
            const auto below = static_cast<std::int64_t>(run_cost.size()) - 1;
            run_cost.push_back(run_cost.back() + cents_of(plan.step(below).stakes.total).value_or(0));
        }
        const std::int64_t cents = cells.cents(cell);
        const double value = static_cast<double>(cents) / 100.0;
        chain.begin.push_back(static_cast<std::int32_t>(chain.to.size()));
        chain.origin.push_back(cents + run_cost[static_cast<std::size_t>(step)]);
        chain.step.push_back(static_cast<std::int32_t>(step));
        if (cell < rule.playable_from) {
            chain.win.push_back(0.0);
            chain.rounds.push_back(0.0);
            chain.final_balance.push_back(value);
            continue;
        }
        double win = 0.0;
        double final_balance = 0.0;
        for (int k = 0; k < rule.moves; ++k) {
            const Move& m = rule.move[k];
            const double probability = m.pockets / 37.0;
            const std::int64_t to = cents + m.offset;
            // On the grid the bounds' cells decide; off it (the chain is then
            // rebuilt on a finer grid if it stays in play) the rules do.
            bool in_play, reached;
            if ((to - plan.origin) % grid == 0) {
                in_play = to >= cells.cents(cells.play_low) && to < cells.cents(cells.play_high);
                reached = to >= cells.cents(cells.play_high);
            } else {
                cells.view.balance = cells.at(to);
                in_play = cells.view.in_play();
                reached = cells.view.reached_target();
            }
            if (in_play) {
                chain.to.push_back(index.of(to, m.step, m.straight_wins));
                chain.pockets.push_back(static_cast<std::uint8_t>(m.pockets));
            } else {
                if (reached) win += probability;
                final_balance += probability * (static_cast<double>(to) / 100.0);
            }
        }
        chain.win.push_back(win);
        chain.rounds.push_back(1.0);
        chain.final_balance.push_back(final_balance);
    }
    chain.begin.push_back(static_cast<std::int32_t>(chain.to.size()));
    return chain;
}

}  // namespace

Chain build_chain(Plan& plan, std::int64_t grid, std::int64_t max_states, bool per_state) {
    if (per_state) return build_per_state(plan, grid, max_states);
    try {
        return build_by_rule(plan, grid, max_states);
    } catch (const Irregular&) {
        return build_per_state(plan, grid, max_states);
    }
}

Chain build_chain(Plan& plan, bool reduce_grid, std::int64_t max_states, bool per_state) {
    // The start is in play, so step 0 is needed anyway. With nothing moving
    // the balance yet, a grid wider than the play range keeps it one cell.
    plan.step(0);
    const double range = (value_of(plan.books.target()) - value_of(plan.books.floor())) * 100.0;
    auto grid_now = [&] {
        if (!reduce_grid) return std::int64_t{1};
        return plan.gcd() > 0 ? plan.gcd() : static_cast<std::int64_t>(range) + 1;
    };
    std::int64_t grid = grid_now();
    for (;;) {
        try {
            return build_chain(plan, grid, max_states, per_state);
        } catch (const OffGrid&) {
            // A step asked on the way brought a finer amount: start again on
            // its grid, or on the plain cents grid if that does not shrink it.
            const std::int64_t finer = grid_now();
            grid = finer < grid && grid % finer == 0 ? finer : 1;
        }
    }
}

}  // namespace morvane::odds
