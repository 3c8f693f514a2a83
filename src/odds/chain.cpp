/*
 * Builds the session's chain one state at a time, a state being a balance cell, a step and a
 * straight-win class. An index numbers states on first sight and doubles as the work queue, so
 * looking up a successor is also what schedules it. Each state is played through the money rules
 * once per outcome, giving either an edge to another state or an exit. One row per state goes into
 * flat parallel arrays, in id order, along with its win chance, round count and final balance per
 * visit.
 */
#include "odds/chain.hpp"

#include "odds/pace.hpp"
#include "odds/rules.hpp"

#include <algorithm>

namespace morvane::odds {

namespace {

// Balance cells and, per step, the state id of each (cell, straight-win class).
class StateIndex {
public:
    StateIndex(const Plan& plan, const Cells& cells, std::int64_t max_states)
        : plan_(plan), origin_(cells.origin), grid_(cells.grid), max_states_(max_states), low_(cells.low),
          cells_(cells.count) {}

    // The id of the state, created (and queued) on first sight; none when
    // the balance is off the grid.
    std::optional<std::int32_t> of(std::int64_t cents, std::int64_t step, std::int64_t straight_wins) {
        // None is returned before anything is created: with origin 10000 and grid 500, 10250 cents
        // leave a remainder of 250.
        if ((cents - origin_) % grid_ != 0) return std::nullopt;
        // The division is exact after the test above, so negative differences need no rounding
        // care. With origin 10000, grid 500 and low -20, 10500 cents give 1 + 20 = cell 21, and
        // `cents` turns it back.
        const std::int64_t cell = (cents - origin_) / grid_ - low_;
        if (cell < 0 || cell >= cells_ || step < 0) {
            pycore::raise(PyExc_RuntimeError, "a state in play fell outside the state space");
        }
        // Steps are reached one above another, each with room for every cell.
        while (static_cast<std::int64_t>(slots_.size()) <= step) {
            // The size is checked before the table for the new step is allocated.
            plan_.check_size(cells_, static_cast<std::int64_t>(slots_.size()) + 1, max_states_);
            slots_.emplace_back(static_cast<std::size_t>(cells_) * 4, -1);
        }
        auto& slot = slots_[static_cast<std::size_t>(step)];
        // Counts of three and more share one state: cell 5 with seven straight wins uses slot 5 *
        // 4 + 3 = 23.
        std::int32_t& id = slot[static_cast<std::size_t>(cell * 4 + std::min<std::int64_t>(straight_wins, 3))];
        if (id < 0) {
            // Ids are dense, so an id is also the position in the three vectors below, which must
            // grow together.
            id = static_cast<std::int32_t>(cell_.size());
            cell_.push_back(static_cast<std::int32_t>(cell));
            step_.push_back(static_cast<std::int32_t>(step));
            class_.push_back(static_cast<std::uint8_t>(std::min<std::int64_t>(straight_wins, 3)));
        }
        return id;
    }

    std::size_t size() const { return cell_.size(); }
    std::int64_t step(std::size_t i) const { return step_[i]; }
    std::int64_t straight_wins(std::size_t i) const { return class_[i]; }
    std::int64_t cents(std::size_t i) const { return origin_ + (low_ + cell_[i]) * grid_; }

private:
    // Held by reference: the plan must outlive the index.
    const Plan& plan_;
    std::int64_t origin_;
    std::int64_t grid_;
    std::int64_t max_states_;
    std::int64_t low_;
    std::int64_t cells_;
    // By step, then cell * 4 + class; -1 marks a state not seen yet.
    std::vector<std::vector<std::int32_t>> slots_;
    std::vector<std::int32_t> cell_;
    std::vector<std::int32_t> step_;
    std::vector<std::uint8_t> class_;
};

// States between two reports to the Pace while they are built.
constexpr std::size_t kPaced = 1024;

// State by state through the money rules.
Built<Chain> build_per_state(Plan& plan, std::int64_t grid, std::int64_t max_states) {
    StateIndex index(plan, Cells::around(plan, grid), max_states);
    Books view = plan.books.copy();
    const AskedMultipliers multipliers = plan.multipliers();
    Chain chain;
    chain.grid = grid;
    index.of(plan.origin, 0, 0);
    // The size is read anew on each pass because `of` appends states during the loop, which ends
    // once no new one turns up.
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (i % kPaced == 0) {
            Pace::at(Stage::Build, static_cast<double>(i) / static_cast<double>(index.size()));
            Pace::step(kPaced * 256);
        }
        const std::int64_t cents = index.cents(i);
        // The balance as the simulator holds it: an int while every amount is one.
        view.balance = plan.all_int() ? Amount::integer(cents / 100) : Amount::real(static_cast<double>(cents) / 100.0);
        const std::int64_t step = index.step(i);
        const Stakes& stakes = plan.step(step).stakes;
        // Row i of the edges runs from begin[i] to begin[i + 1], and the exits likewise, so both
        // starts are recorded before anything is added for this state.
        chain.begin.push_back(static_cast<std::int32_t>(chain.to.size()));
        chain.exit_begin.push_back(static_cast<std::int32_t>(chain.exit_cents.size()));
        // The balance at which the current losing run began: 9000 cents after a run costing 1000
        // give 10000.
        chain.origin.push_back(cents + plan.run_cost(step));
        chain.step.push_back(static_cast<std::int32_t>(step));
        auto exit = [&](std::int64_t at, Stop stop, int pockets) {
            chain.exit_cents.push_back(at);
            chain.exit_stop.push_back(stop);
            chain.exit_pockets.push_back(static_cast<std::uint8_t>(pockets));
        };
        // A state that cannot stake ends here: one exit holding all 37 pockets, no edges and no
        // round played.
        if (breaks_floor(view, stakes.total)) {
            exit(cents, Stop::LossLimit, 37);
            chain.win.push_back(0.0);
            chain.rounds.push_back(0.0);
            chain.final_balance.push_back(value_of(view.balance));
            continue;
        }
        // The stakes come off once, and each outcome then settles on its own copy.
        Amount staked = view.balance.copy();
        deduct(plan.cents, staked, stakes.dozen);
        deduct(plan.cents, staked, stakes.column);
        double win = 0.0;
        double final_balance = 0.0;
        for (const Outcome& o : outcomes(step)) {
            Amount balance = staked.copy();
            Progression p{step, index.straight_wins(i)};
            settle(plan.cents, balance, p, plan.base_unit, multipliers, [&] { return o.dozen; },
                   [&] { return o.column; });
            // The view now holds the balance after the round, which the checks below read; the
            // next state sets it afresh.
            view.balance = std::move(balance);
            const double probability = o.pockets / 37.0;
            if (view.in_play()) {
                const auto to = index.of(plan.cents_or_refuse(view.balance, "a balance"), p.step, p.straight_wins);
                // One balance off the grid abandons the whole chain on this grid.
                if (!to) return Unbuilt::OffGrid;
                chain.to.push_back(*to);
                chain.pockets.push_back(static_cast<std::uint8_t>(o.pockets));
            } else {
                const bool reached = view.reached_target();
                if (reached) win += probability;
                // Only outcomes that end the session count here. One of 12 pockets ending at 150
                // adds 12 / 37 * 150, about 48.6.
                final_balance += probability * value_of(view.balance);
                exit(plan.cents_or_refuse(view.balance, "a balance"), reached ? Stop::Goal : Stop::Other, o.pockets);
            }
        }
        chain.win.push_back(win);
        chain.rounds.push_back(1.0);
        chain.final_balance.push_back(final_balance);
    }
    // Closing entries, so that the last state's row has an end too.
    chain.begin.push_back(static_cast<std::int32_t>(chain.to.size()));
    chain.exit_begin.push_back(static_cast<std::int32_t>(chain.exit_cents.size()));
    return chain;
}

}  // namespace

Chain build_chain(Plan& plan, bool reduce_grid, std::int64_t max_states) {
    // State by state nothing is irregular, and on the plain cents grid no
    // balance is off the grid: this ends with a chain.
    return std::get<Chain>(on_coarsest_grid(
        plan, reduce_grid, [&](std::int64_t grid) { return build_per_state(plan, grid, max_states); }));
}

}  // namespace morvane::odds
