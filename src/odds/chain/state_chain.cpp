/*
 * Builds the chain of a session's states one state at a time, by playing every outcome of a round
 * through the money rules. build_state_chain() first runs the band search, whose count of states
 * lets the memory be checked before anything is built. build_per_state() then walks the states in
 * order of id, while StateIndex hands out ids for the balances, steps and classes the outcomes
 * land on, so the index is also the queue. A balance off the grid ends the attempt with OffGrid
 * instead of a chain.
 */
#include "odds/chain/state_chain.hpp"

#include "odds/chain/search.hpp"
#include "odds/chips/lead.hpp"
#include "odds/pace.hpp"
#include "odds/plan/step_rules.hpp"

#include <algorithm>

namespace morvane::odds {

namespace {

// What one state takes, measured: its figures, flow keys and index, about
// three edges in the chain and twice in the solver's in-edges, its place in
// the flow order and the iteration's vectors, and the coarse level's share.
constexpr std::uint64_t kBytesPerState = 224;

// Balance cells and, per step, the state id of each (cell, straight-win class).
class StateIndex {
public:
    StateIndex(const Plan& plan, const Cells& cells, const Limits& limits, bool counted)
        : plan_(plan), limits_(limits), counted_(counted), origin_(cells.origin), grid_(cells.grid), low_(cells.low),
          cells_(cells.count) {}

    // The id of the state, created (and queued) on first sight; none when
    // the balance is off the grid.
    std::optional<std::int32_t> of(std::int64_t cents, std::int64_t step, std::int64_t straight_wins) {
        // The remainder is zero for exact multiples on either side of the origin, so balances
        // below it pass this test too.
        if ((cents - origin_) % grid_ != 0) return std::nullopt;
        // cents() is the inverse of this. With origin 10000, grid 50 and low -200, a balance of
        // 10150 is cell 3 + 200 = 203, and 10000 + (-200 + 203) * 50 gives 10150 again.
        const std::int64_t cell = (cents - origin_) / grid_ - low_;
        if (cell < 0 || cell >= cells_ || step < 0) {
            pycore::raise(PyExc_RuntimeError, "a state in play fell outside the state space");
        }
        // Steps are reached one above another, each with room for every cell.
        while (static_cast<std::int64_t>(slots_.size()) <= step) {
            // Four classes of 4 bytes make 16 bytes a cell. They are added before the check, so a
            // table that does not fit is refused before it is allocated.
            slot_bytes_ += static_cast<std::uint64_t>(cells_) * 4 * sizeof(std::int32_t);
            check_memory();
            slots_.emplace_back(static_cast<std::size_t>(cells_) * 4, -1);
        }
        auto& slot = slots_[static_cast<std::size_t>(step)];
        // Three or more straight wins share class 3: cell 203 with 5 wins is slot 203 * 4 + 3 =
        // 815. The reference stays valid below because only the per-state vectors grow, not this
        // table.
        std::int32_t& id = slot[static_cast<std::size_t>(cell * 4 + std::min<std::int64_t>(straight_wins, 3))];
        if (id < 0) {
            // Counted here only where the search could not count them.
            if (!counted_ && static_cast<std::int64_t>(size()) >= limits_.max_states) {
                // Tested before the state is added, so exactly max_states states are allowed and
                // the next new one is refused.
                refuse_states(plan_, limits_, static_cast<std::int64_t>(size()), false);
            }
            // The id is the position in cell_, step_ and class_, which must therefore grow
            // together. Appending is also what queues the state for build_per_state().
            id = static_cast<std::int32_t>(cell_.size());
            cell_.push_back(static_cast<std::int32_t>(cell));
            step_.push_back(static_cast<std::int32_t>(step));
            class_.push_back(static_cast<std::uint8_t>(std::min<std::int64_t>(straight_wins, 3)));
            // Once every 65,536 states, to keep the check off the common path.
            if (!counted_ && (size() & 0xFFFF) == 0) check_memory();
        }
        return id;
    }

    std::size_t size() const { return cell_.size(); }
    std::int64_t step(std::size_t i) const { return step_[i]; }
    std::int64_t straight_wins(std::size_t i) const { return class_[i]; }
    std::int64_t cents(std::size_t i) const { return origin_ + (low_ + cell_[i]) * grid_; }

private:
    void check_memory() const {
        const auto states = static_cast<std::int64_t>(size());
        const std::uint64_t needed = slot_bytes_ + state_chain_bytes(states);
        if (!limits_.fits(needed)) {
            refuse_memory(plan_, limits_, needed, states, false, "solving them state by state");
        }
    }

    const Plan& plan_;
    const Limits& limits_;
    bool counted_;
    std::int64_t origin_;
    std::int64_t grid_;
    // Grid index, counted from the origin, of cell 0.
    std::int64_t low_;
    std::int64_t cells_;
    std::uint64_t slot_bytes_ = 0;
    // By step, then cell * 4 + class: the state's id, or -1 while it has not been seen.
    std::vector<std::vector<std::int32_t>> slots_;
    std::vector<std::int32_t> cell_;
    std::vector<std::int32_t> step_;
    std::vector<std::uint8_t> class_;
};

// States between two reports to the Pace while they are built.
constexpr std::size_t kPaced = 1024;

// State by state through the money rules.
Built<StateChain> build_per_state(Plan& plan, const Cells& cells, const Limits& limits, const Top& top, bool counted) {
    StateIndex index(plan, cells, limits, counted);
    // The balance is overwritten for every state and outcome, so the rules are asked on a copy,
    // not on plan.books.
    Books view = plan.books.copy();
    const AskedMultipliers multipliers = plan.multipliers();
    StateChain chain;
    chain.grid = cells.grid;
    index.of(plan.origin, 0, 0);
    // size() is read anew each time, since playing state i can append states. The loop ends once
    // every state found has been played.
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
        // The edges of state i are those from begin[i] up to begin[i + 1]; exits work alike. Two
        // edges from state 0 and none from state 1 give 0, 2, 2.
        chain.begin.push_back(static_cast<std::int32_t>(chain.to.size()));
        chain.exit_begin.push_back(static_cast<std::int32_t>(chain.exit_cents.size()));
        chain.origin.push_back(cents + plan.run_cost(step));
        chain.step.push_back(static_cast<std::int32_t>(step));
        auto exit = [&](std::int64_t at, Stop stop, int pockets, std::uint8_t outcome) {
            chain.exit_cents.push_back(at);
            chain.exit_stop.push_back(stop);
            chain.exit_pockets.push_back(static_cast<std::uint8_t>(pockets));
            chain.exit_outcome.push_back(outcome);
        };
        // The next stake cannot be placed, so the session stops without a round: one exit holding
        // all 37 pockets, and no edges. The per-state vectors still get an entry each, or later
        // states would be out of step with their ids.
        if (breaks_floor(view, stakes.total)) {
            exit(cents, Stop::LossLimit, 37, StateChain::kStopped);
            chain.win.push_back(0.0);
            chain.rounds.push_back(0.0);
            chain.final_balance.push_back(value_of(view.balance));
            chain.lead_mean.push_back(0.0);
            chain.lead_square.push_back(0.0);
            continue;
        }
        const StepStakes placed{cents_of(stakes.dozen).value_or(0), cents_of(stakes.column).value_or(0)};
        double lead_mean = 0.0, lead_square = 0.0;
        // The stakes are the same for every outcome, so they are deducted once and each outcome
        // settles its own copy.
        Amount staked = view.balance.copy();
        deduct(plan.cents, staked, stakes.dozen);
        deduct(plan.cents, staked, stakes.column);
        double win = 0.0;
        double final_balance = 0.0;
        const auto round_outcomes = outcomes(step);
        for (std::size_t k = 0; k < round_outcomes.size(); ++k) {
            const Outcome& o = round_outcomes[k];
            Amount balance = staked.copy();
            Progression p{step, index.straight_wins(i)};
            settle(plan.cents, balance, p, plan.base_unit, multipliers, [&] { return o.dozen; },
                   [&] { return o.column; });
            // in_play() and reached_target() below must judge the balance after the round, so it
            // goes into the view first.
            view.balance = std::move(balance);
            const double probability = o.pockets / 37.0;
            const std::int64_t at = plan.cents_or_refuse(view.balance, "a balance");
            const LeadClasses lead = lead_classes(placed, step, k, at - cents);
            lead_mean += lead.mean();
            lead_square += lead.square();
            if (view.in_play()) {
                // Noted before the landing is known, so a climb onto the merged step gets both
                // this entry and an edge.
                if (top.climbs(step, p.step)) {
                    chain.above.emplace_back(static_cast<std::int32_t>(i), static_cast<std::uint8_t>(o.pockets));
                }
                const std::int64_t landing = top.land(step, p.step);
                if (landing < 0) {
                    // A move that leaves the chain gets neither edge nor exit and never reaches
                    // index.of(), so the grid is tested here.
                    if ((at - cells.origin) % cells.grid != 0) return Unbuilt::OffGrid;
                    continue;
                }
                const auto to = index.of(at, landing, p.straight_wins);
                if (!to) return Unbuilt::OffGrid;
                // Outcomes that land on the same state keep separate edges, each with its own
                // pockets and outcome.
                chain.to.push_back(*to);
                chain.pockets.push_back(static_cast<std::uint8_t>(o.pockets));
                chain.outcome.push_back(static_cast<std::uint8_t>(k));
            } else {
                const bool reached = view.reached_target();
                if (reached) win += probability;
                // Only outcomes that end the session add here, weighted but not rescaled: 12
                // pockets ending at 150 add 12 / 37 * 150, about 48.65. The lead sums above take
                // in every outcome.
                final_balance += probability * value_of(view.balance);
                exit(at, reached ? Stop::Goal : Stop::Other, o.pockets, static_cast<std::uint8_t>(k));
            }
        }
        chain.win.push_back(win);
        chain.rounds.push_back(1.0);
        chain.lead_mean.push_back(lead_mean);
        chain.lead_square.push_back(lead_square);
        chain.final_balance.push_back(final_balance);
    }
    // The closing offsets, so that the last state's edges and exits have an end too.
    chain.begin.push_back(static_cast<std::int32_t>(chain.to.size()));
    chain.exit_begin.push_back(static_cast<std::int32_t>(chain.exit_cents.size()));
    return chain;
}

}  // namespace

std::uint64_t state_chain_bytes(std::int64_t states) { return kBytesPerState * static_cast<std::uint64_t>(states); }

StateChain build_state_chain(Plan& plan, bool reduce_grid, const Limits& limits, const Top& top) {
    // State by state nothing is irregular, and on the plain cents grid no
    // balance is off the grid: this ends with a chain.
    return std::get<StateChain>(on_coarsest_grid(plan, reduce_grid, [&](std::int64_t grid) -> Built<StateChain> {
        Cells cells = Cells::around(plan, grid);
        const std::int64_t start_cell = (plan.origin - cells.origin) / grid - cells.low;
        const Built<Searched> searched = search(plan, cells, limits, top, start_cell);
        const Searched* counted = std::get_if<Searched>(&searched);
        // Irregular is let through: moves that depend on the balance stop the band search, but not
        // a build that plays each state by itself.
        if (counted == nullptr && std::get<Unbuilt>(searched) == Unbuilt::OffGrid) return Unbuilt::OffGrid;
        if (counted != nullptr) {
            // The states plus 16 bytes a cell for each step's id table. A million states on 50,000
            // cells and 10 steps need 224,000,000 + 8,000,000 bytes.
            const std::uint64_t needed = state_chain_bytes(counted->states) +
                                         static_cast<std::uint64_t>(cells.count) * 16 * static_cast<std::uint64_t>(plan.steps_asked());
            check_memory(plan, limits, needed, counted->states, "solving them state by state");
        }
        // With a count from the search, the index skips its own limit on states and its periodic
        // memory check; it still checks whenever a step's table is added.
        return build_per_state(plan, cells, limits, top, counted != nullptr);
    }));
}

}  // namespace morvane::odds
