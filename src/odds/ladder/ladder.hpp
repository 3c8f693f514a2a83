// Every state between one floor and one target, whatever the start: the
// balances in play on the grid, each at every step a session can reach
// there and in each straight-win class. Solved backwards (ladder_solve), it
// gives the figures from every start at once, so the plans whose goal and
// loss limit add up to the same amount share one solve: each is this ladder
// entered at another balance. The money rules are asked as the band build
// asks them (once per step and class, at both ends of the play range), and
// a ladder is built only where they give the same moves at every balance.
#pragma once
#include "odds/plan/step_rules.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::odds {

// Where a move's target lies in the order of the backward sweep (by the
// balance at which the current losing run began, highest first, then by
// step, highest first, then by class): swept before its source, the source
// itself (the state can stay put), or after it (its value comes from the
// iteration).
enum class Along : std::uint8_t { Before, Self, After };

struct LadderMove {
    double weight;       // pockets / 37
    std::int32_t band;   // of the state it leads to
    std::int64_t shift;  // in cells
    // Source cells [pull_low, pull_high) lead to a state in play that plays
    // on; from reached_from on they reach the goal.
    std::int64_t pull_low, pull_high, reached_from;
    Along along;
};

struct LadderBand {
    std::int32_t step = 0;
    std::uint8_t straight_wins = 0;
    std::int64_t playable_from = 0;  // cells below it stop: their stakes fail the check
    std::int64_t key = 0;            // cell + key: the balance at which the losing run began, in cells
    double gain = 0.0;               // expected move of the balance in one round, in cents
    std::int32_t back_slot = -1;     // its place among the bands read through moves After, if it is one
    std::vector<LadderMove> moves;
};

struct Ladder {
    std::int64_t cells = 0;  // balances in play: cell c is play_low + c of `range`
    std::int64_t grid = 0;
    std::int64_t first_cents = 0;  // the balance of cell 0
    std::vector<LadderBand> bands;  // step * 4 + class
    std::int32_t back_bands = 0;
    std::int64_t states = 0;  // states that play a round
    std::int64_t key_low = 0, key_high = 0;  // cell + key over all bands: [key_low, key_high)
    Cells range;  // the balance cells of the plan the ladder was built for
    std::vector<Rule> rules;  // per band, as the money rules gave them (none for the last step)
};

// The ladder of `plan` (the books fix the floor and the target), or none
// when some move depends on the balance; PlanTooLarge past `max_states`.
std::optional<Ladder> build_ladder(Plan& plan, std::int64_t max_states);

// Whether a plan with `books` (the same base unit and progressions, the
// balance at `origin` cents) plays exactly as `ladder` entered at `start`
// cents: the same bounds of play, stakes checks and moves relative to its
// start. Asks the money rules as the band build does, on that plan's range.
bool enters_at(const Ladder& ladder, Plan& plan, const Books& books, std::int64_t origin, std::int64_t start);

}  // namespace morvane::odds
