// The whole picture of a plan that one call of the solver gives: the
// figures of the visits (solve/solution.hpp), how sessions end, what they stake
// in all and, when asked for, how long they last and how deep they go.
#pragma once
#include "odds/chips/chips.hpp"
#include "odds/chips/levels.hpp"
#include "odds/numeric/bicgstab.hpp"
#include "odds/chips/lead.hpp"
#include "odds/pace.hpp"
#include "odds/picture/endings.hpp"
#include "odds/picture/exposure.hpp"
#include "odds/picture/length.hpp"
#include "odds/picture/rounds.hpp"
#include "odds/solve/solution.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace morvane::odds {

// The parts beyond the visits' own figures that cost further solves.
struct Parts {
    bool length = false;    // a second solve and the rounds up to the 99th percentile
    bool exposure = false;  // a solve per step
    std::int64_t rounds = 0;  // when above 0: sessions of at most this many rounds, played forward
    bool chips = false;       // the chips of the same sessions: a solve, and the distribution's levels
    LevelBudget chips_budget;  // what the chips' distribution may take
    // How many threads the parts may run on side by side (the exposure's
    // solves, the bands of a round played forward).
    unsigned threads = 1;
};

// What the figures need of the plan, as plain numbers.
struct Facts {
    std::int64_t start = 0;               // initial balance, cents
    std::vector<std::int64_t> stake;      // total stake of each step, cents
    std::vector<StepStakes> stakes;       // the two stakes of each step, cents
};

struct Picture {
    Solution solution;
    FinalBalances final_balances;
    double wagered = 0.0;  // expected total staked per session
    std::optional<Length> length;
    std::optional<Exposure> exposure;
    std::optional<RoundsLimited> rounds_limited;
    std::optional<Chips> chips;

    // Every solve reached its tolerance (the length's and the chips'
    // relative to their sources).
    bool converged() const {
        return solution.converged && (!length || length->converged) && (!exposure || exposure->converged) &&
               (!chips || chips->converged);
    }
};

// Whether the parts asked for are worth finding for a solution: it may
// stand, or another solve is to come (the top of the chain raised).
using GoOn = std::function<bool(const Solution&)>;

// A build's picture: the solution of its visits from the start, then the
// endings and, if `go_on` says so, the parts asked for: `chips(out)` sets
// the chips (before any other solve moves the visits on), `solved(out)` the
// exposure and the length (their solves), then the sessions of limited
// length. The build hands in how it finds each; when some session never
// ends, only the solution is set.
template <class Endings, class ChipsOf, class Solved, class RoundsOf>
Picture assemble(const Solution& solution, Parts parts, const GoOn& go_on, Endings&& endings, ChipsOf&& chips,
                 Solved&& solved, RoundsOf&& rounds) {
    Picture out;
    out.solution = solution;
    if (!out.solution.absorbing) return out;
    endings(out);
    if (!go_on(out.solution)) return out;
    if (parts.chips) {
        Pace::at(Stage::Chips, 0.0);
        chips(out);
    }
    if (parts.exposure || parts.length) solved(out);
    if (parts.rounds > 0) {
        Pace::at(Stage::Rounds, 0.0);
        out.rounds_limited = rounds();
    }
    return out;
}

}  // namespace morvane::odds
