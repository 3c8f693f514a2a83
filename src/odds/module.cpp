// Morvane_odds: the exact probability that the simulator's session reaches
// its goal, with the expected number of rounds and final balance, from the
// session's absorbing Markov chain instead of sampled sessions.
#include "odds/band_solve.hpp"
#include "odds/chain.hpp"
#include "odds/solve.hpp"
#include "pycore/entry.hpp"
#include "pycore/namespace.hpp"
#include "pycore/single_module.hpp"
#include "pycore/values.hpp"

#include <cstdint>
#include <memory>

namespace morvane::odds {
namespace {

using pycore::integer;
using pycore::real;
using pycore::Ref;

constexpr Py_ssize_t kDefaultMaxStates = 20'000'000;

// What Morvane_odds keeps for the whole process, made when it loads and
// never released: the interpreter's round as it was then (the money rules
// round with it) and the solver's exception classes.
struct ModuleState {
    Ref round;
    Ref plan_refused, plan_too_large, plan_never_ends;

    Refusals refusals() const { return {plan_refused.get(), plan_too_large.get(), plan_never_ends.get()}; }
};
ModuleState* state = nullptr;

void set_item(PyObject* dict, const char* key, Ref value) { pycore::check(PyDict_SetItemString(dict, key, value.get())); }

// The solution, once it is known that every session ends.
const Solution& ended(const Solution& s) {
    if (!s.absorbing) {
        pycore::raise(state->plan_never_ends.get(),
                      "with these stakes a session can go on for ever (some balances are never moved towards the "
                      "goal or the loss limit), so it has no probability of ending");
    }
    return s;
}

Ref result(const Solution& s, std::size_t states, std::int64_t grid) {
    Ref out = Ref::steal(PyDict_New());
    set_item(out.get(), "probability", real(s.win * 100.0));
    set_item(out.get(), "expected_rounds", real(s.rounds));
    set_item(out.get(), "expected_final_balance", real(s.final_balance));
    set_item(out.get(), "residual", real(s.residual));
    set_item(out.get(), "converged", Ref::borrow(s.converged ? Py_True : Py_False));
    set_item(out.get(), "iterations", integer(s.iterations));
    set_item(out.get(), "states", integer(static_cast<long long>(states)));
    set_item(out.get(), "grid_cents", integer(grid));
    return out;
}

Ref exact_odds(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* dozen,
               PyObject* column, Py_ssize_t max_states, bool reduce_grid, bool per_state) {
    if (max_states < 1 || max_states > INT32_MAX) {
        pycore::raise(PyExc_ValueError, "max_states must be between 1 and 2147483647");
    }
    Plan plan(Cents(state->round.get()), state->refusals(), base_unit, initial_balance, goal, max_loss, dozen, column);
    if (!plan.books.in_play()) {
        // Over before the first round: no progression is asked.
        Solution done;
        done.converged = true;
        done.win = plan.books.reached_target() ? 1.0 : 0.0;
        done.final_balance = value_of(plan.books.balance);
        return result(done, 0, 0);
    }
    if (!per_state) {
        const Built<BandChain> bands = build_bands(plan, reduce_grid, max_states);
        if (const auto* chain = std::get_if<BandChain>(&bands)) return result(solve(*chain), chain->states, chain->grid);
        // Some move depends on the balance: state by state below.
    }
    const Chain chain = build_chain(plan, reduce_grid, max_states);
    return result(ended(solve(chain)), chain.size(), chain.grid);
}

Ref exact_odds_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", "dozen_multiplier",
                                     "column_multiplier", "max_states", "reduce_grid", "per_state", nullptr};
    PyObject *a, *b, *g, *m, *d, *c;
    Py_ssize_t max_states = kDefaultMaxStates;
    int reduce_grid = 1;
    int per_state = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO|$npp:exact_odds", const_cast<char**>(keywords), &a, &b,
                                     &g, &m, &d, &c, &max_states, &reduce_grid, &per_state)) {
        pycore::raise();
    }
    return exact_odds(a, b, g, m, d, c, max_states, reduce_grid != 0, per_state != 0);
}

PyMethodDef functions[] = {
    pycore::method<exact_odds_function>("exact_odds",
     "exact_odds(base_unit, initial_balance, goal, max_loss, dozen_multiplier, column_multiplier, *,\n"
     "           max_states=20000000, reduce_grid=True, per_state=False)\n"
     "--\n\n"
     "Exact figures of one simulated session, from its absorbing Markov chain.\n"
     "dozen_multiplier and column_multiplier are the host's progression functions\n"
     "(step -> multiplier), each asked once per step. Returns a dict: probability\n"
     "(percent of sessions ending at the goal), expected_rounds,\n"
     "expected_final_balance, residual (1-norm of the residual of the\n"
     "expected-visits system, a bound on the error of the probability as a\n"
     "fraction), converged, iterations, states and grid_cents.\n"
     "per_state=True builds the chain through the money rules state by state\n"
     "and solves it with a general sparse solver (slow): a cross-check of the\n"
     "default, which asks them once per step and straight-win class and keeps\n"
     "the chain as bands of balances."),
    {nullptr, nullptr, 0, nullptr},
};

// A new exception class Morvane_odds.<name>, bound in the module.
Ref add_exception(PyObject* module, const char* name, const char* doc, PyObject* base) {
    Ref qualified = Ref::steal(PyUnicode_FromFormat("Morvane_odds.%s", name));
    Ref cls = Ref::steal(PyErr_NewExceptionWithDoc(PyUnicode_AsUTF8(qualified.get()), doc, base, nullptr));
    pycore::check(PyModule_AddObjectRef(module, name, cls.get()));
    return cls;
}

void load(PyObject* module) {
    auto fresh = std::make_unique<ModuleState>();
    Ref round_name = Ref::steal(PyUnicode_InternFromString("round"));
    fresh->round = pycore::builtin(round_name.get());
    pycore::check(PyModule_AddFunctions(module, functions));
    fresh->plan_refused = add_exception(
        module, "PlanRefused",
        "A plan the exact solver does not take (a ValueError): an amount outside its range,\n"
        "or one of the two refusals below.",
        PyExc_ValueError);
    fresh->plan_too_large = add_exception(
        module, "PlanTooLarge",
        "The plan's state space would pass max_states, or its sessions climb the\n"
        "progression without bound.",
        fresh->plan_refused.get());
    fresh->plan_never_ends = add_exception(
        module, "PlanNeverEnds",
        "With these stakes some session goes on for ever, so it has no probability of ending.",
        fresh->plan_refused.get());
    // Kept from the load that succeeds until the process ends.
    state = fresh.release();
}

pycore::SingleModule single("Morvane_odds", load);

}  // namespace
}  // namespace morvane::odds

PyMODINIT_FUNC PyInit_Morvane_odds() { return morvane::odds::single.init(); }
