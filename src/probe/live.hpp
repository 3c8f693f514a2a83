// Probe entry points for live play (see live.cpp).
#pragma once
#include "pycore/ref.hpp"

namespace morvane::probe {

// click_at_best(kind, casino, table, results, best)
pycore::Ref click_at_best(PyObject* self, PyObject* args, PyObject* kwargs);
// settle(result, best_dozen, best_column, step, straight_wins, base_unit, balance)
pycore::Ref settle(PyObject* self, PyObject* args, PyObject* kwargs);
// Makes the probe module's dictionary the namespace the strategy code uses.
void attach_namespace(PyObject* module);

}  // namespace morvane::probe
