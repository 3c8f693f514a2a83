#include "pycore/args.hpp"
#include "pycore/call.hpp"
#include "pycore/entry.hpp"
#include "pycore/signals.hpp"
#include "pycore/values.hpp"
#include "strategy/evaluation/simulator.hpp"
#include "strategy/module/functions.hpp"
#include "strategy/module/state.hpp"

namespace morvane::strategy {

using pycore::Ref;

namespace {
constexpr long kSessions = 10000;

// One session through the module's current Morvane_Simulator; our own
// function is run directly, anything the host bound there is called.
bool session_won(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    const ModuleState& m = module_state();
    Ref simulator = m.globals.get(m.names.Morvane_Simulator);
    if (pycore::made_from<Morvane_Simulator>(simulator.get())) {
        return simulate_session(base_unit, initial_balance, goal, max_loss);
    }
    Ref answer = pycore::call(simulator.get(), base_unit, initial_balance, goal, max_loss);
    Ref equal = Ref::steal(PyObject_RichCompare(answer.get(), m.texts.yes, Py_EQ));
    return pycore::truth(equal.get());
}
}  // namespace

double estimate(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    long wins = 0;
    pycore::Pulse<> pulse;
    for (long i = 0; i < kSessions; ++i) {
        pulse();  // also between sessions of no round at all
        if (session_won(base_unit, initial_balance, goal, max_loss)) ++wins;
    }
    // wins * 100 / 10000 as an int product and a true division.
    return static_cast<double>(wins * 100) / static_cast<double>(kSessions);
}

Ref Morvane_Percentage(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto a = pycore::bind("Morvane_Percentage", kEvaluationParams, args, kwargs);
    const ModuleState& m = module_state();
    pycore::call(m.builtins.print.get(), m.texts.probability_notice);
    return pycore::real(estimate(a[0], a[1], a[2], a[3]));
}

}  // namespace morvane::strategy
