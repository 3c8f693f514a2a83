// The plans the solver declines, raised as the exception classes that
// Morvane_odds makes when it loads and hands in (like the rounding): all
// are ValueErrors, PlanTooLarge, PlanNeverEnds and PlanNotConverged
// subclasses of PlanRefused. MemoryError stays what it is: an allocation
// that failed.
#pragma once
#include "pycore/python.hpp"

namespace morvane::odds {

struct Refusals {
    PyObject* refused;        // PlanRefused: an amount outside the solver's range
    PyObject* too_large;      // PlanTooLarge: more states than max_states, or more memory than there is
    PyObject* never_ends;     // PlanNeverEnds: some session goes on for ever
    PyObject* not_converged;  // PlanNotConverged: no solve reached its tolerance
};

}  // namespace morvane::odds
