// The session as a finite absorbing Markov chain. A transient state is a
// balance in play, the progression step and straight_wins as 0, 1, 2 or "3 or
// more" (past 3 the dozen-only rule no longer resets). Each state either
// stops (its stakes fail the check before a round) or plays one round with
// two or four outcomes, each leading to another state or out of play.
#pragma once
#include "odds/plan/limits.hpp"
#include "odds/plan/plan.hpp"
#include "odds/plan/stop.hpp"
#include "odds/plan/top.hpp"

#include <cstdint>
#include <vector>

namespace morvane::odds {

struct StateChain {
    // Outgoing edges of state i: edges [begin[i], begin[i + 1]).
    std::vector<std::int32_t> begin;
    std::vector<std::int32_t> to;
    std::vector<std::uint8_t> pockets;  // of the 37 that lead along the edge
    // What the state contributes on its own: the probability of reaching the
    // goal in this round, the round itself, and the expected balance of the
    // outcomes that leave play (a stopped state keeps its balance).
    std::vector<double> win;
    std::vector<double> rounds;
    std::vector<double> final_balance;
    // Where the state's losing run began: its balance plus the stakes of the
    // steps below it, in cents. A loss keeps it, only wins move it, so the
    // sweeps go in this order (and by step within it).
    std::vector<std::int64_t> origin;
    std::vector<std::int32_t> step;
    // How each state leaves play: exits [exit_begin[i], exit_begin[i + 1]),
    // each a final balance in cents, its stop and the pockets that lead
    // there (all 37 for a state that stops).
    std::vector<std::int32_t> exit_begin;
    std::vector<std::int64_t> exit_cents;
    std::vector<Stop> exit_stop;
    std::vector<std::uint8_t> exit_pockets;
    // States with an outcome that climbs past the top step while in play,
    // with its pockets: the session leaves the chain there, or enters the
    // merged step.
    std::vector<std::pair<std::int32_t, std::uint8_t>> above;
    // The outcome (its place in outcomes(step)) each edge and exit follows
    // (kStopped for a state that stops), and the expected lead of the
    // chips over the books in a round of each state and its square (cents;
    // chips/lead.hpp), over all its outcomes.
    static constexpr std::uint8_t kStopped = 255;
    std::vector<std::uint8_t> outcome;
    std::vector<std::uint8_t> exit_outcome;
    std::vector<double> lead_mean;
    std::vector<double> lead_square;
    std::int64_t grid = 0;  // cents per cell

    std::size_t size() const { return win.size(); }
};

// Every state reachable from the start up to the top, with its
// transitions, each state played through the money rules on its own, on the
// coarsest grid that holds it: the cents grid reduced by the gcd of every
// amount that moves the balance, or the plain cents grid. Each visited
// balance is checked to lie on the grid (a step asked on the way may bring a
// finer amount: the chain is then built again on the finer grid). The start
// is state 0. The reference the band form is checked against, and the way
// taken when a move depends on the balance. The states are counted by the
// band search first where the bands hold them (the same count, refused at
// the same size), else as they are found.
StateChain build_state_chain(Plan& plan, bool reduce_grid, const Limits& limits, const Top& top);

// The memory a chain of `states` states takes with its solve, in bytes.
std::uint64_t state_chain_bytes(std::int64_t states);

}  // namespace morvane::odds
