// Probe entry points for live play: the dozen and column selection and the
// settlement, run against the probe module's own namespace, which stands in
// for Morvane's (the tests bind Spinwright and the selection records in it).
#include "pycore/args.hpp"
#include "probe/live.hpp"
#include "strategy/module/state.hpp"
#include "strategy/selection/selection.hpp"
#include "rules/settlement.hpp"
#include "strategy/session/multipliers.hpp"

#include <array>
#include <cstring>

namespace morvane::probe {

using pycore::Ref;

// click_at_best(kind, casino, table, results, best): one call of the dozen
// ("dozen") or column (anything else) selection bound to casino and table.
Ref click_at_best(PyObject*, PyObject* args, PyObject* kwargs) {
    static constexpr std::array<const char*, 5> params{"kind", "casino", "table", "results", "best"};
    const auto a = pycore::bind("click_at_best", params, args, kwargs);
    const char* kind = PyUnicode_AsUTF8(a[0]);
    if (kind == nullptr) pycore::raise();
    const auto& groups = std::strcmp(kind, "dozen") == 0 ? strategy::selection::dozens : strategy::selection::columns;
    const strategy::selection::Selection select(groups, a[1], a[2]);
    return select(a[3], a[4]);
}

// settle(result, best_dozen, best_column, step, straight_wins, base_unit,
// balance) -> (balance, step, straight_wins): one winning number settled.
Ref settle(PyObject*, PyObject* args, PyObject* kwargs) {
    static constexpr std::array<const char*, 7> params{"result",        "best_dozen", "best_column", "step",
                                                       "straight_wins", "base_unit",  "balance"};
    const auto a = pycore::bind("settle", params, args, kwargs);
    rules::Progression p;
    p.step = PyLong_AsLongLong(a[3]);
    p.straight_wins = PyLong_AsLongLong(a[4]);
    if (PyErr_Occurred()) pycore::raise();
    rules::Amount balance = rules::Amount::of(a[6]);
    auto in = [&](PyObject* group) { return pycore::check(PySequence_Contains(group, a[0])) != 0; };
    rules::settle(
        strategy::module_state().cents(), balance, p, rules::Amount::of(a[5]), strategy::HostMultipliers{},
        [&] { return in(a[1]); }, [&] { return in(a[2]); });
    Ref b = balance.object();
    return Ref::steal(Py_BuildValue("(OLL)", b.get(), static_cast<long long>(p.step),
                                    static_cast<long long>(p.straight_wins)));
}

void attach_namespace(PyObject* module) { strategy::load_module_state(module); }

}  // namespace morvane::probe
