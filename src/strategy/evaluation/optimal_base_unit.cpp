/*
 * Picks, from the base units the host offers, the one whose simulated sessions score the highest
 * percentage, and returns it with that percentage. One pass builds a list of percentages in the
 * order of the offer, and the position of the best entry then indexes the offer itself. The offer
 * must therefore be indexable as well as iterable, with the same order both ways.
 */
#include "pycore/args.hpp"
#include "pycore/call.hpp"
#include "pycore/iter.hpp"
#include "pycore/signals.hpp"
#include "strategy/evaluation/simulator.hpp"
#include "strategy/host/host.hpp"
#include "strategy/module/functions.hpp"
#include "strategy/module/state.hpp"

namespace morvane::strategy {

using pycore::Ref;

namespace {

// The comparison answers -1 when it raises, so the result passes through check before it is read
// as a truth value.
bool at_most(PyObject* a, PyObject* b) { return pycore::check(PyObject_RichCompareBool(a, b, Py_LE)) != 0; }

Ref optimal_base_unit(PyObject* casino, PyObject* table, PyObject* currency, PyObject* initial_balance,
                      PyObject* goal, PyObject* max_loss) {
    const ModuleState& m = module_state();
    pycore::call(m.builtins.print.get(), m.texts.optimal_notice);

    Ref percentages = Ref::steal(PyList_New(0));
    Ref base_units = host::get_base_units(casino, table, currency);
    Ref iterator = pycore::iterate(base_units.get());
    pycore::Pulse<> pulse;
    while (Ref base_unit = pycore::next(iterator.get())) {
        pulse();  // the host's offer may be a native iterator without end
        const bool eligible = at_most(base_unit.get(), goal) && at_most(base_unit.get(), initial_balance) &&
                              at_most(base_unit.get(), max_loss);
        // A unit above the goal, the balance or the loss limit scores 0.0 without a simulation,
        // but still gets its entry: skipping it would shift the positions of later units.
        const double percentage = eligible ? estimate(base_unit.get(), initial_balance, goal, max_loss) : 0.0;
        Ref value = Ref::steal(PyFloat_FromDouble(percentage));
        pycore::check(PyList_Append(percentages.get(), value.get()));
    }
    if (PyList_GET_SIZE(percentages.get()) == 0) {
        pycore::raise(PyExc_ValueError, "Morvane_Optimal_Base_Unit(): the host offered no base units to choose from");
    }

    Ref best = pycore::call(m.builtins.max.get(), percentages.get());
    // The first equal entry wins a tie: 0.0, 41.5, 41.5 gives position 1, and if every unit scored
    // 0.0 the first one offered is returned.
    Ref index = pycore::call_method(percentages.get(), m.names.index, best.get());
    Ref chosen = Ref::steal(PyObject_GetItem(base_units.get(), index.get()));
    return Ref::steal(PyTuple_Pack(2, chosen.get(), best.get()));
}

}  // namespace

Ref Morvane_Optimal_Base_Unit(PyObject*, PyObject* args, PyObject* kwargs) {
    static constexpr std::array<const char*, 6> params{"casino", "table", "currency", "initial_balance", "goal",
                                                       "max_loss"};
    const auto a = pycore::bind("Morvane_Optimal_Base_Unit", params, args, kwargs);
    return optimal_base_unit(a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace morvane::strategy
