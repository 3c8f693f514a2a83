// The whole picture of a plan as exact_odds hands it to Python: one dict,
// every probability in percent, balances as the simulator holds them.
#pragma once
#include "odds/picture/picture.hpp"
#include "odds/plan/plan.hpp"
#include "pycore/ref.hpp"

#include <cstddef>
#include <cstdint>

namespace morvane::odds {

// The dict of the figures; `states` and `grid_cents` of the chain solved.
pycore::Ref figures(Plan& plan, const Picture& picture, std::size_t states, std::int64_t grid);

// The picture of a session over before its first round: it ends where it
// starts, and no progression is asked.
Picture over_at_once(const Plan& plan, Parts parts);

// What the figures need of the plan, once its steps are asked.
Facts facts(const Plan& plan);

}  // namespace morvane::odds
