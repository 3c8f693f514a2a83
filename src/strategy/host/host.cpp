/*
 * Forwards the strategy's calls to the Python host. Each table, progression and record function
 * passes a pointer to a member of Names, and one shared template turns it into a fresh lookup on
 * the Spinwright module followed by a positional call. The e-mail report builds its own vectorcall
 * because its last argument goes by keyword. The chart functions instead start from the Trendwick
 * class and afterwards call methods on the object it returned. All of them need the module state
 * to be loaded first, and they hand back the host's result unconverted.
 */
#include "strategy/host/host.hpp"

#include "pycore/call.hpp"
#include "strategy/module/state.hpp"

namespace morvane::strategy::host {
namespace {

// `module.name`. For a plain module object the attribute is its dictionary
// entry (no host function name is an attribute of the module type itself),
// so it is read from there; anything else, or a missing name, goes through
// the full attribute lookup with its __getattr__ and its error.
Ref attribute(PyObject* module, PyObject* name) {
    // The exact check leaves out subclasses of the module type, which may define their own
    // attribute access that a direct dictionary read would bypass.
    if (PyModule_CheckExact(module)) {
        // The dictionary lends its entry, so the result takes a reference of its own before any
        // other code can rebind the name.
        if (PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), name)) return Ref::borrow(value);
        // A null result means either a missing key or a failed lookup; only the pending exception
        // tells them apart, and a missing key goes on to the full lookup.
        if (PyErr_Occurred()) pycore::raise();
    }
    return pycore::getattr(module, name);
}

// `Spinwright.<name>(args...)`, the module and the function as they are now.
template <class... Args>
Ref call_spinwright(PyObject* const Names::*name, Args... args) {
    // The member pointer selects the interned string: max_bets passes &Names::max_bets, so
    // m.names.*name is the string "max_bets". Module and function stay owned until the call
    // returns, even if the host rebinds either name meanwhile.
    const ModuleState& m = module_state();
    Ref module = m.globals.get(m.names.Spinwright);
    Ref fn = attribute(module.get(), m.names.*name);
    return pycore::call(fn.get(), args...);
}

}  // namespace

Ref max_bets(PyObject* casino, PyObject* table) { return call_spinwright(&Names::max_bets, casino, table); }
Ref is_light(PyObject* casino, PyObject* table) { return call_spinwright(&Names::is_light, casino, table); }
Ref mute(PyObject* casino, PyObject* table) { return call_spinwright(&Names::mute, casino, table); }
Ref speak_message() { return call_spinwright(&Names::speak_message); }
Ref can_I_bet(PyObject* casino, PyObject* table) { return call_spinwright(&Names::can_I_bet, casino, table); }
Ref bet_time_closed(PyObject* casino, PyObject* table) { return call_spinwright(&Names::bet_time_closed, casino, table); }
Ref result_check(PyObject* casino, PyObject* table, PyObject* n) { return call_spinwright(&Names::result_check, casino, table, n); }
Ref find_best_combination(PyObject* casino, PyObject* table, PyObject* currency, PyObject* amount,
                          PyObject* version) {
    return call_spinwright(&Names::find_best_combination, casino, table, currency, amount, version);
}
Ref click_at_base_unit(PyObject* casino, PyObject* table, PyObject* currency, PyObject* chip, PyObject* balance,
                       PyObject* initial_balance, PyObject* version) {
    return call_spinwright(&Names::click_at_base_unit, casino, table, currency, chip, balance, initial_balance, version);
}
Ref click_on_twelve(PyObject* casino, PyObject* table, PyObject* dozen) {
    return call_spinwright(&Names::click_on_twelve, casino, table, dozen);
}
Ref click_on_column(PyObject* casino, PyObject* table, PyObject* column) {
    return call_spinwright(&Names::click_on_column, casino, table, column);
}
Ref get_dozen(PyObject* dozen) { return call_spinwright(&Names::get_dozen, dozen); }
Ref get_column(PyObject* column) { return call_spinwright(&Names::get_column, column); }
Ref get_base_units(PyObject* casino, PyObject* table, PyObject* currency) {
    return call_spinwright(&Names::get_base_units, casino, table, currency);
}
Ref modified_fibonacci_1(PyObject* step) { return call_spinwright(&Names::modified_fibonacci_1, step); }
Ref modified_fibonacci_2(PyObject* step) { return call_spinwright(&Names::modified_fibonacci_2, step); }
Ref format_time(PyObject* seconds) { return call_spinwright(&Names::format_time, seconds); }
Ref save_balance(PyObject* series) { return call_spinwright(&Names::save_balance, series); }
Ref save_data(PyObject* record) { return call_spinwright(&Names::save_data, record); }

Ref send_email(PyObject* const (&values)[11], PyObject* from_addr) {
    const ModuleState& m = module_state();
    Ref module = m.globals.get(m.names.Spinwright);
    Ref fn = pycore::getattr(module.get(), m.names.send_email);
    // Slot 0 is spare, slots 1 to 11 take the report values and slot 12 the sender. The references
    // are borrowed, so the caller must keep all twelve objects alive during the call.
    PyObject* stack[13] = {nullptr};
    for (int i = 0; i < 11; ++i) stack[i + 1] = values[i];
    stack[12] = from_addr;
    // The count 11 covers positional arguments only; the value for the one name in report_keywords
    // is read right after them, at stack[12]. The offset flag lets the callee overwrite stack[0]
    // temporarily, which is why the arguments start at stack + 1.
    return Ref::steal(PyObject_Vectorcall(fn.get(), stack + 1, 11 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                          m.texts.report_keywords.get()));
}

Ref new_chart(PyObject* title, PyObject* label, PyObject* icon, PyObject* initial_balance) {
    const ModuleState& m = module_state();
    // The same interned name serves twice: first for the module among the globals, then for the
    // class inside it.
    Ref module = m.globals.get(m.names.Trendwick);
    Ref cls = pycore::getattr(module.get(), m.names.Trendwick);
    return pycore::call(cls.get(), title, label, icon, initial_balance);
}
Ref update_graph(PyObject* chart, PyObject* label, PyObject* xs, PyObject* ys, PyObject* stake) {
    // The method is looked up on the chart itself, so rebinding Trendwick after the chart was made
    // does not affect it.
    return pycore::call_method(chart, module_state().names.update_graph, label, xs, ys, stake);
}
Ref keep_alive(PyObject* chart) { return pycore::call_method(chart, module_state().names.keep_alive); }
Ref run(PyObject* chart) { return pycore::call_method(chart, module_state().names.run); }

}  // namespace morvane::strategy::host
