// Loading of Morvane: builtins captured, host and standard modules bound,
// functions created, in the order the host relies on.
#include "pycore/args.hpp"
#include "pycore/entry.hpp"
#include "pycore/gil.hpp"
#include "pycore/single_module.hpp"
#include "pycore/values.hpp"
#include "strategy/module/functions.hpp"
#include "strategy/module/state.hpp"

#include <array>

namespace morvane::strategy {
namespace {

// Bound in this order. Each doc starts with its text signature, so that
// help() and inspect show the parameters.
PyMethodDef functions[] = {
    pycore::method<initialize_last_clicks>(
        "initialize_last_clicks",
        "initialize_last_clicks()\n--\n\n"
        "Bind last_click_1 and last_click_2, the records of the dozen and the\n"
        "column backed last, to 0 in this module. Every live session calls it first."),
    pycore::method<Morvane_Strategy>(
        "Morvane_Strategy",
        "Morvane_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, center,\n"
        "                 to_addr, version, liveStats)\n--\n\n"
        "Play one live session at the host's table: each round a dozen and a\n"
        "column chosen from the last three numbers, staked along the host's\n"
        "progression, until the goal is reached, the loss limit would be crossed\n"
        "or a stake passes the table's maximum; then store the session through\n"
        "the host and send the e-mail report to to_addr. A true liveStats shows\n"
        "the live chart; center is accepted and not used. Returns None."),
    pycore::method<Morvane_Simulator>(
        "Morvane_Simulator",
        "Morvane_Simulator(base_unit, initial_balance, goal, max_loss)\n--\n\n"
        "Play one session against random spins (random.randint(0, 36)), always\n"
        "on the first dozen and the first column, with the host's progression.\n"
        "Returns 'yes' when the balance reached initial_balance + goal, 'no' when\n"
        "the next round would take it below initial_balance - max_loss.\n"
        "ValueError when the session can never end: no step of the progression\n"
        "from 0 to 999 changes its balance."),
    pycore::method<Morvane_Percentage>(
        "Morvane_Percentage",
        "Morvane_Percentage(base_unit, initial_balance, goal, max_loss)\n--\n\n"
        "Print a progress line, play 10000 sessions through Morvane_Simulator and\n"
        "return the percentage that reached the goal, a float."),
    pycore::method<Morvane_Optimal_Base_Unit>(
        "Morvane_Optimal_Base_Unit",
        "Morvane_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss)\n--\n\n"
        "Print a progress line, estimate every base unit that\n"
        "Spinwright.get_base_units(casino, table, currency) offers and that is at\n"
        "most the goal, the bankroll and the loss limit (0.0 for the others), and\n"
        "return the first best pair (base_unit, percentage). ValueError when the\n"
        "host offers none."),
};

// Imports a module and binds it under the name `as`, or binds one of its attributes when
// `attribute` is given. PyModule_AddObjectRef takes its own reference, so the local one can be
// dropped on return.
void bind_import(PyObject* module, const char* as, const char* import_name, const char* attribute = nullptr) {
    pycore::Ref imported = pycore::Ref::steal(PyImport_ImportModule(import_name));
    // The attribute is fetched while the module is still held; the assignment then replaces the
    // module with it.
    if (attribute != nullptr) imported = pycore::Ref::steal(PyObject_GetAttrString(imported.get(), attribute));
    pycore::check(PyModule_AddObjectRef(module, as, imported.get()));
}

void load(PyObject* module) {
    // Comes before the imports, so print, round, range and max are captured before any code that
    // those imports run could replace them.
    load_module_state(module);
    bind_import(module, "Spinwright", "Spinwright");
    bind_import(module, "time", "time");
    bind_import(module, "random", "random");
    // Binds the class datetime.datetime rather than the module, so now() is called directly on the
    // global.
    bind_import(module, "datetime", "datetime", "datetime");
    bind_import(module, "Trendwick", "Trendwick");
    pycore::Ref module_name = pycore::Ref::steal(PyModule_GetNameObject(module));
    // The function object keeps a pointer to its PyMethodDef, so the loop must take the table's
    // entries by reference; a local copy would be gone after each pass.
    for (PyMethodDef& def : functions) {
        // The module is passed as self, and its name becomes the function's __module__.
        pycore::Ref fn = pycore::Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
        pycore::check(PyModule_AddObjectRef(module, def.ml_name, fn.get()));
    }
    // doctest looks in __test__ for additional examples; the empty dictionary offers none.
    pycore::Ref test = pycore::Ref::steal(PyDict_New());
    pycore::check(PyModule_AddObjectRef(module, "__test__", test.get()));
    pycore::park_threads_at_exit();
}

// Ties the module's name to its loading function; the interpreter reaches both through
// PyInit_Morvane.
pycore::SingleModule single("Morvane", load);

// Zero makes the next selection count as the first of the session, which skips the rule of staying
// with the group backed last. A positive record enables that rule, and a negative one makes the
// selection do nothing. Loading does not create these two globals, so this has to run before a
// selection reads them. They are written to the module's namespace, where the host can see and
// change them.
void reset_last_clicks() {
    const ModuleState& m = module_state();
    pycore::Ref zero = pycore::integer(0);
    m.globals.set(m.names.last_click_1, zero.get());
    m.globals.set(m.names.last_click_2, zero.get());
}

}  // namespace

pycore::Ref initialize_last_clicks(PyObject*, PyObject* args, PyObject* kwargs) {
    // The empty parameter list means no argument is accepted. Binding comes before the reset, so a
    // refused call leaves both records as they were.
    pycore::bind("initialize_last_clicks", std::array<const char*, 0>{}, args, kwargs);
    reset_last_clicks();
    return pycore::Ref::borrow(Py_None);
}

}  // namespace morvane::strategy

// The import system finds this function by its name, PyInit_ followed by the module's name, so the
// two must change together.
PyMODINIT_FUNC PyInit_Morvane() { return morvane::strategy::single.init(); }
