// One simulated session of the staking plan against uniform spins, backing
// the first dozen and the first column, with the goal and the loss limit as
// its only stop rules. A session that can never end (rules/endless.hpp) is
// refused with ValueError; pending signals are handled every round.
#pragma once
#include "pycore/python.hpp"

#include <array>

namespace morvane::strategy {

// The parameters of Morvane_Simulator and Morvane_Percentage.
inline constexpr std::array<const char*, 4> kEvaluationParams{"base_unit", "initial_balance", "goal", "max_loss"};

// True when the session reached its profit target ("yes").
bool simulate_session(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);

// Percentage of 10000 simulated sessions that reached the goal, each
// played through whatever Morvane_Simulator is bound to in the module.
double estimate(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);

}  // namespace morvane::strategy
