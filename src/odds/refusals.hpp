// The plans the solver declines, raised as the exception classes that
// Morvane_odds makes when it loads and hands in (like the rounding): all
// three are ValueErrors, PlanTooLarge and PlanNeverEnds subclasses of
// PlanRefused. MemoryError stays what it is: an allocation that failed.
#pragma once
#include "pycore/python.hpp"

namespace morvane::odds {

struct Refusals {
    PyObject* refused;     // PlanRefused: an amount outside the solver's range
    PyObject* too_large;   // PlanTooLarge: more states than max_states, or steps without bound
    PyObject* never_ends;  // PlanNeverEnds: some session goes on for ever
};

}  // namespace morvane::odds
