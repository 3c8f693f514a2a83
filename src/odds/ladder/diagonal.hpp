// The exact figures of plans that share the base unit, the bankroll and the
// progressions and whose goal and loss limit add up to the same amount (an
// anti-diagonal of a map of goals against loss limits). Each such plan is
// one ladder (every state between a floor and a target) entered at another
// balance, so one backward solve gives them all. A plan is given the
// ladder's figures only when its own band build would play exactly that
// ladder from its start (the same bounds, stakes checks and moves, asked of
// the money rules on its own range); the plans left over are left to
// exact_odds, one by one.
#pragma once
#include "odds/plan/plan.hpp"
#include "odds/solve/solution.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::odds {

struct DiagonalFigures {
    std::optional<Solution> solution;  // none: this plan needs a solve of its own
    std::size_t states = 0;            // of the ladder that gave it
    std::int64_t grid = 0;
};

// The figures of each plan (goals[i], max_losses[i]), in order. The
// progressions are asked once per step, the dozen's first, for all of them;
// the numeric work runs without the interpreter's lock, fed to the thread's
// Pace (Ctrl-C, progress) as exact_odds feeds it.
std::vector<DiagonalFigures> solve_diagonal(const Cents& cents, const Refusals& refusals, PyObject* base_unit,
                                            PyObject* initial_balance, const std::vector<PyObject*>& goals,
                                            const std::vector<PyObject*>& max_losses, PyObject* dozen,
                                            PyObject* column, std::int64_t max_states);

}  // namespace morvane::odds
