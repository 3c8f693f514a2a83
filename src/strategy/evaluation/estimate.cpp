#include "pycore/args.hpp"
#include "pycore/call.hpp"
#include "strategy/evaluation/simulator.hpp"
#include "strategy/module/functions.hpp"
#include "strategy/module/state.hpp"

namespace morvane {

using pycore::Ref;

namespace {
constexpr long kSessions = 10000;

// One session through the module's current Morvane_Simulator; our own
// function is run directly, anything the host bound there is called.
bool session_won(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    const ModuleState& m = module_state();
    Ref simulator = m.globals.get(m.names.Morvane_Simulator);
    if (PyCFunction_Check(simulator.get()) &&
        PyCFunction_GET_FUNCTION(simulator.get()) == reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(simulator_entry))) {
        return simulate_session(base_unit, initial_balance, goal, max_loss);
    }
    Ref answer = pycore::call(simulator.get(), base_unit, initial_balance, goal, max_loss);
    Ref equal = Ref::steal(PyObject_RichCompare(answer.get(), m.texts.yes, Py_EQ));
    return pycore::truth(equal.get());
}
}  // namespace

double estimate(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    long wins = 0;
    for (long i = 0; i < kSessions; ++i) {
        if (session_won(base_unit, initial_balance, goal, max_loss)) ++wins;
    }
    // wins * 100 / 10000 as an int product and a true division.
    return static_cast<double>(wins * 100) / static_cast<double>(kSessions);
}

PyObject* percentage_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    static constexpr std::array<const char*, 4> params{"base_unit", "initial_balance", "goal", "max_loss"};
    return pycore::guard(
        [&]() -> PyObject* {
            const auto a = pycore::bind("Morvane_Percentage", params, args, kwargs);
            const ModuleState& m = module_state();
            pycore::call(m.builtins.print.get(), m.texts.probability_notice);
            return PyFloat_FromDouble(estimate(a[0], a[1], a[2], a[3]));
        },
        static_cast<PyObject*>(nullptr));
}

}  // namespace morvane
