// Morvane_odds: the exact probability that the simulator's session reaches
// its goal, and the whole picture of the plan (how sessions end, how long
// they last, how deep they go), from the session's absorbing Markov chain
// instead of sampled sessions.
#include "odds/figures.hpp"
#include "odds/ladder/diagonal.hpp"
#include "odds/pace.hpp"
#include "odds/solve_plan.hpp"
#include "pycore/entry.hpp"
#include "pycore/gil.hpp"
#include "pycore/namespace.hpp"
#include "pycore/single_module.hpp"
#include "pycore/values.hpp"
#include "rules/endless.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace morvane::odds {
namespace {

using pycore::Ref;

// The default of max_states, written once: the docstrings spell it out in
// the text signatures, and the module exports it as DEFAULT_MAX_STATES.
#define MORVANE_DEFAULT_MAX_STATES 20000000
// Two macros are needed because # does not expand its operand: applied directly it would give the
// text MORVANE_DEFAULT_MAX_STATES. The outer macro expands its argument first, so the docstrings
// read 20000000.
#define MORVANE_TEXT_OF(x) #x
#define MORVANE_TEXT(x) MORVANE_TEXT_OF(x)
constexpr Py_ssize_t kDefaultMaxStates = MORVANE_DEFAULT_MAX_STATES;

// State numbers are 32-bit: max_states must lie in [1, INT32_MAX].
void check_max_states(Py_ssize_t max_states) {
    if (max_states < 1 || max_states > INT32_MAX) {
        pycore::raise(PyExc_ValueError, "max_states must be between 1 and 2147483647");
    }
}

// rounds: None (not asked), or a whole number from 1 to kMostRounds; a bool
// or a float is no whole number here.
#define MORVANE_ROUNDS_TEXT "rounds must be None or a whole number from 1 to 1000000000"
// The message spells the limit out as text, so a change of kMostRounds stops the build here until
// the text is changed with it.
static_assert(kMostRounds == 1'000'000'000, "the message names the limit");
std::int64_t rounds_of(PyObject* rounds) {
    // 0 lies outside the accepted range, so it can stand for "not asked"; exact_odds_function
    // tests for it with parts.rounds > 0.
    if (rounds == Py_None) return 0;
    // Python's bool is a subclass of int and passes PyIndex_Check, so it has to be turned away by
    // name. A float has no __index__ and fails the second test.
    if (PyBool_Check(rounds) || !PyIndex_Check(rounds)) pycore::raise(PyExc_TypeError, MORVANE_ROUNDS_TEXT);
    // May run Python code, the argument's own __index__; the caller must hold its arguments before
    // it calls here.
    Ref whole = Ref::steal(PyNumber_Index(rounds));
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(whole.get(), &overflow);
    // -1 is both a possible value and the error mark, so only a pending exception tells a failure.
    // A number too large for long long also gives -1, but with overflow set and no exception:
    // 10**30 passes this line and gets the ValueError of the next one.
    if (n == -1 && PyErr_Occurred()) pycore::raise();
    if (overflow != 0 || n < 1 || n > kMostRounds) pycore::raise(PyExc_ValueError, MORVANE_ROUNDS_TEXT);
    return n;
}

// Parsed arguments, held for the call: the values of a keyword dictionary
// are not ours to borrow (a progression may find the dictionary and empty
// it).
template <class... Objects>
std::array<Ref, sizeof...(Objects)> hold(Objects*... objects) {
    // One owned reference per argument, in the order given. The caller has to keep the array in a
    // named local until its work is done: as a temporary it would let go of the references at the
    // end of the statement.
    return {Ref::borrow(objects)...};
}

// What Morvane_odds keeps for the whole process, made when it loads and
// never released: the interpreter's round as it was then (the money rules
// round with it) and the solver's exception classes.
struct ModuleState {
    Ref round;
    Ref plan_refused, plan_too_large, plan_never_ends, plan_not_converged;

    // The four are passed by position, so their order here has to follow that of the members of
    // Refusals. They are plain pointers, kept alive by the references in this struct.
    Refusals refusals() const {
        return {plan_refused.get(), plan_too_large.get(), plan_never_ends.get(), plan_not_converged.get()};
    }
};
// Null until load has succeeded. The functions below read it without a test, since Python can call
// them only once the module's initialisation has returned.
ModuleState* state = nullptr;

// Computes the answer for arguments already parsed and held by the caller. The limit is checked
// before the pace starts or the plan is built; then two cases are settled without a chain, the
// plan that is over at the start and the one that never ends, and the rest goes to solve_plan. The
// dictionary is made from the plan and the picture in either case that returns.
Ref exact_odds(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* dozen,
               PyObject* column, Py_ssize_t max_states, bool reduce_grid, bool per_state, Parts parts, Pace& pace) {
    check_max_states(max_states);
    pace.start();
    Plan plan(Cents(state->round.get()), state->refusals(), base_unit, initial_balance, goal, max_loss, dozen, column);
    // Over before the first round: no progression is asked.
    if (!plan.books.in_play()) {
        // No chain was built, so the dictionary reports 0 states and a grid of 0. Because this
        // case comes before the test for endless plans, a session that is over at the start gets
        // its figures even if its stakes could never move the balance.
        Ref done = figures(plan, over_at_once(plan, parts), 0, 0);
        pace.finish();
        return done;
    }
    // A plan whose balance never moves has no chain to build (the one rule
    // the simulator refuses by too).
    if (plan.never_ends(plan.books)) {
        rules::endless::refuse(state->plan_never_ends.get(), base_unit, initial_balance, goal, max_loss,
                               plan.books.balance);
    }
    const Answer answer =
        solve_plan(plan, Options{reduce_grid, per_state, Limits(static_cast<std::int64_t>(max_states)), parts});
    // Reached only if the solve returned normally; an exception from it, a refusal or one raised
    // by the progress callback, skips both the finish and the figures.
    pace.finish();
    return figures(plan, answer.picture, answer.states, answer.grid);
}

// The progress callback a Pace tells, null for None.
PyObject* progress_callback(PyObject* progress) {
    // A null pointer stands for "no callback", so Pace never gets None itself. What is returned
    // otherwise is the caller's own pointer with no new reference, good for as long as the caller
    // holds the argument.
    if (progress == Py_None) return nullptr;
    if (!PyCallable_Check(progress)) {
        // The precision in %.200s caps how much of the type's name enters the message.
        pycore::raise_format(PyExc_TypeError, "progress must be callable or None, not %.200s",
                             Py_TYPE(progress)->tp_name);
    }
    return progress;
}

// Python's entry to exact_odds: parses, takes references, checks rounds and progress, and passes
// everything on. With both of them wrong, the error about rounds is the one raised, as it is
// checked first.
Ref exact_odds_function(PyObject*, PyObject* args, PyObject* kwargs) {
    // The names pair up by position with the units of the format string and with the addresses
    // passed after it: six required objects, then eight optional ones. A new argument has to be
    // added at the same place in all three, and in the docstring's signature. The null pointer
    // ends the list.
    static const char* keywords[] = {"base_unit", "initial_balance", "goal", "max_loss", "dozen_multiplier",
                                     "column_multiplier", "max_states", "reduce_grid", "per_state", "length",
                                     "exposure", "rounds", "chips", "progress", nullptr};
    PyObject *a, *b, *g, *m, *d, *c;
    // The parser leaves the variable of an absent optional argument untouched, so the defaults
    // have to be set before it runs.
    Py_ssize_t max_states = kDefaultMaxStates;
    // The flags are int and not bool because the format unit p writes an int through its pointer.
    int reduce_grid = 1;
    int per_state = 0;
    int length = 0;
    int exposure = 0;
    int chips = 1;
    PyObject* rounds = Py_None;
    PyObject* progress = Py_None;
    // In the format, everything after | is optional and everything after $ can be given by keyword
    // only. The name after the colon is the one used in error messages.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO|$nppppOpO:exact_odds", const_cast<char**>(keywords), &a,
                                     &b, &g, &m, &d, &c, &max_states, &reduce_grid, &per_state, &length, &exposure,
                                     &rounds, &chips, &progress)) {
        // The parser has already set the exception, so none is named here.
        pycore::raise();
    }
    // Taken before rounds_of, the first call below that can run Python code; from here on the
    // borrowed pointers above stay valid until the function returns.
    const auto held = hold(a, b, g, m, d, c, rounds, progress);
    Parts parts;
    parts.length = length != 0;
    parts.exposure = exposure != 0;
    parts.rounds = rounds_of(rounds);
    parts.chips = chips != 0;
    // Pace is told which optional parts were asked for, so parts has to be filled in first.
    Pace pace(progress_callback(progress), parts.exposure, parts.length, parts.rounds > 0, parts.chips);
    return exact_odds(a, b, g, m, d, c, max_states, reduce_grid != 0, per_state != 0, parts, pace);
}

// The figures a diagonal gives of one plan: exact_odds' first three and how
// the solve went (`states` and `grid_cents` of the chain the plans share).
Ref diagonal_figures(const DiagonalFigures& f) {
    // The caller must have checked that there is a solution: a plan without one becomes None and
    // does not get here.
    const Solution& s = *f.solution;
    Ref out = Ref::steal(PyDict_New());
    // The probability is turned from a share into percent, 0.25 into 25.0, while the residual
    // stays a fraction. The keys have to keep the names that exact_odds uses, as callers read both
    // dictionaries alike.
    const std::pair<const char*, Ref> items[] = {
        {"probability", pycore::real(s.win * 100.0)},
        {"expected_rounds", pycore::real(s.rounds)},
        {"expected_final_balance", pycore::real(s.final_balance)},
        {"residual", pycore::real(s.residual)},
        {"converged", Ref::borrow(s.converged ? Py_True : Py_False)},
        {"iterations", pycore::integer(s.iterations)},
        {"states", pycore::integer(static_cast<long long>(f.states))},
        {"grid_cents", pycore::integer(f.grid)},
    };
    // The dictionary takes a reference of its own to each value, so those in items can go when the
    // function returns.
    for (const auto& [key, value] : items) pycore::check(PyDict_SetItemString(out.get(), key, value.get()));
    return out;
}

// The items of a sequence argument, held in a tuple of our own (a list the
// progressions' code could change while the solve runs).
Ref items_of(PyObject* sequence, std::vector<PyObject*>& items) {
    // For an argument that is already a tuple this gives the same object with one more reference;
    // anything else iterable is copied, which may run Python code.
    Ref tuple = Ref::steal(PySequence_Tuple(sequence));
    // The pointers put in items are borrowed from the tuple, so they are valid only while the
    // caller keeps the returned reference.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple.get()); ++i) items.push_back(PyTuple_GET_ITEM(tuple.get(), i));
    return tuple;
}

// Python's entry to the solve of many plans at once. Goals and losses are copied into tuples and
// paired by index, one shared solve covers them, and the answers go into a list in the same order.
Ref exact_odds_diagonal_function(PyObject*, PyObject* args, PyObject* kwargs) {
    // As in exact_odds, names, format units and addresses go by position: six required objects,
    // then max_states and progress by keyword only.
    static const char* keywords[] = {"base_unit", "initial_balance", "goals", "max_losses", "dozen_multiplier",
                                     "column_multiplier", "max_states", "progress", nullptr};
    PyObject *a, *b, *g, *m, *d, *c;
    Py_ssize_t max_states = kDefaultMaxStates;
    PyObject* progress = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO|$nO:exact_odds_diagonal", const_cast<char**>(keywords),
                                     &a, &b, &g, &m, &d, &c, &max_states, &progress)) {
        pycore::raise();
    }
    const auto held = hold(a, b, g, m, d, c, progress);
    check_max_states(max_states);
    std::vector<PyObject*> goals, losses;
    // This and the next reference have to outlive solve_diagonal, since the vectors hold only
    // borrowed pointers into the two tuples. Neither is used by name again, but removing one would
    // leave its vector dangling.
    const Ref held_goals = items_of(g, goals);
    const Ref held_losses = items_of(m, losses);
    // Plan i is made of goals[i] and losses[i], so both need the same length. Two empty sequences
    // pass.
    if (goals.size() != losses.size()) pycore::raise(PyExc_ValueError, "goals and max_losses differ in length");
    Pace pace(progress_callback(progress), false, false);
    pace.start();
    const std::vector<DiagonalFigures> figures =
        solve_diagonal(Cents(state->round.get()), state->refusals(), a, b, goals, losses, d, c, max_states);
    pace.finish();
    // A new list of this length starts with null slots. If making an entry throws, the list is
    // released half filled, which Python allows.
    Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(figures.size())));
    for (std::size_t i = 0; i < figures.size(); ++i) {
        // A plan the shared solve does not cover keeps its place as None, so that entry i still
        // belongs to goals[i]. None is counted like any other object, hence the reference taken
        // for it.
        Ref item = figures[i].solution ? diagonal_figures(figures[i]) : Ref::borrow(Py_None);
        // PyList_SET_ITEM steals the reference it is given, so item has to give its own up; with
        // get() the object would be released twice.
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return out;
}

// The function objects keep pointers into this table, so it must live as long as they do. In each
// docstring the text before the "--" line is what Python shows as the signature; its defaults are
// written by hand, except that of max_states, and have to be kept equal to those set in the
// functions above. The null entry ends the table.
PyMethodDef functions[] = {
    pycore::method<exact_odds_function>("exact_odds",
     "exact_odds(base_unit, initial_balance, goal, max_loss, dozen_multiplier, column_multiplier, *,\n"
     "           max_states=" MORVANE_TEXT(MORVANE_DEFAULT_MAX_STATES)
     ", reduce_grid=True, per_state=False, length=False, exposure=False,\n"
     "           rounds=None, chips=True, progress=None)\n"
     "--\n\n"
     "Exact figures of one simulated session, from its absorbing Markov chain.\n"
     "dozen_multiplier and column_multiplier are the host's progression functions\n"
     "(step -> multiplier), each asked once per step. Every probability is in\n"
     "percent. Returns a dict: probability (of ending at the goal),\n"
     "expected_rounds, expected_final_balance; final_balances ({stop: [(balance,\n"
     "percent), ...]} for the stops 'goal', 'loss_limit' and 'other'), stops (the\n"
     "percent of each), final_balance_percentiles ({5, 50, 95: balance}),\n"
     "probability_below_start, expected_wagered, result_per_unit_wagered;\n"
     "residual (1-norm of the residual of the expected-visits system, with what\n"
     "a cut of the steps leaves out: a bound on the error of the probabilities\n"
     "as a fraction), converged (every solve reached its tolerance), iterations,\n"
     "states (that sessions reach) and grid_cents.\n"
     "length=True adds length: the rounds' mean, sd, percentiles ({50, 90, 99})\n"
     "and distribution (percent ending after 0, 1, ... rounds, up to the 99th\n"
     "percentile); it costs a second solve and a round-by-round pass.\n"
     "chips (chips=False leaves it out): what the table's chips did in the same\n"
     "sessions (they stop by the strategy's books): expected_result and sd (of\n"
     "the chips at the end less those at the start), result_per_unit_wagered\n"
     "(percent), probability_ahead (percent ending with more chips than at the\n"
     "start), percentiles ({5, 50, 95: chips result}) and final_chips\n"
     "([(chips result, percent), ...]), or distribution_refused (why there is\n"
     "no distribution: the rest stays), and residual; it costs a solve and one\n"
     "per level of the chips' lead over the books.\n"
     "exposure=True adds exposure: for each step a session can stake at, the\n"
     "percent of sessions that ever stake at that step or deeper, with the\n"
     "step's stakes; it costs a solve per step.\n"
     "rounds=N (a whole number from 1 to 10**9) adds rounds_limited, where\n"
     "sessions stand after N rounds, from the chain played forward N rounds:\n"
     "rounds (N), stops (the percent that ended by then, by stop),\n"
     "still_playing (the percent that play round N + 1), still_playing_balances\n"
     "([(balance, percent of all sessions), ...] of those, by balance),\n"
     "still_playing_expected_balance (their mean balance; None when none\n"
     "plays), expected_balance (over all sessions, those ended at their final\n"
     "balance), expected_rounds (of at most N) and expected_wagered (in those\n"
     "rounds). It costs about a pass over the states per round; a plan whose\n"
     "states x N would take more than ten minutes is refused (PlanTooLarge).\n"
     "max_states limits the states a session can reach; a plan beyond it, or\n"
     "beyond the memory available, is refused (PlanTooLarge), as is one whose\n"
     "solve does not reach its tolerance (PlanNotConverged).\n"
     "per_state=True builds the chain through the money rules state by state\n"
     "and solves it with a general sparse solver (slow): a cross-check of the\n"
     "default, which asks them once per step and straight-win class and keeps\n"
     "the chain as bands of balances.\n"
     "progress, if given, is called as progress(share) with the share of the\n"
     "work done, a float from 0.0 to 1.0 that never goes down: 0.0 first, then\n"
     "about every 0.1 s while the chain is built and solved, and 1.0 at the end.\n"
     "An exception it raises stops the solve and reaches the caller. Ctrl-C\n"
     "stops a solve too; the numeric work runs without the GIL. The parts of\n"
     "the picture run side by side on every core (MORVANE_ODDS_THREADS, read\n"
     "once, sets how many threads), with the figures of one thread."),
    pycore::method<exact_odds_diagonal_function>("exact_odds_diagonal",
     "exact_odds_diagonal(base_unit, initial_balance, goals, max_losses, dozen_multiplier,\n"
     "                    column_multiplier, *, max_states=" MORVANE_TEXT(MORVANE_DEFAULT_MAX_STATES)
     ", progress=None)\n"
     "--\n\n"
     "The figures of exact_odds for the plans (goals[i], max_losses[i]), whose\n"
     "goal and loss limit add up to the same amount (an anti-diagonal of a map):\n"
     "each such plan is one chain over every balance between a floor and a\n"
     "target, entered at another balance, and one backward solve of that chain\n"
     "gives all of them. A list in the same order: a dict as exact_odds returns\n"
     "it (states: those of the shared chain), or None for a plan the shared\n"
     "solve does not cover (some move of its own depends on the balance): solve\n"
     "that one with exact_odds. progress and Ctrl-C as in exact_odds; the\n"
     "numeric work runs without the GIL."),
    {nullptr, nullptr, 0, nullptr},
};

// A new exception class Morvane_odds.<name>, bound in the module.
Ref add_exception(PyObject* module, const char* name, const char* doc, PyObject* base) {
    // PyErr_NewExceptionWithDoc wants a dotted name and splits it at the last dot into the module
    // and the class.
    Ref qualified = Ref::steal(PyUnicode_FromFormat("Morvane_odds.%s", name));
    // The UTF-8 text belongs to the string object, so qualified has to stay alive through this
    // call.
    Ref cls = Ref::steal(PyErr_NewExceptionWithDoc(PyUnicode_AsUTF8(qualified.get()), doc, base, nullptr));
    // The module takes its own reference here, so the one in cls is still ours to return and to
    // keep in ModuleState.
    pycore::check(PyModule_AddObjectRef(module, name, cls.get()));
    return cls;
}

// Fills a new ModuleState and publishes it in the last step. If anything before that throws, the
// unique_ptr drops the half-made state and the global pointer stays as it was.
void load(PyObject* module) {
    auto fresh = std::make_unique<ModuleState>();
    Ref round_name = Ref::steal(PyUnicode_InternFromString("round"));
    fresh->round = pycore::builtin(round_name.get());
    pycore::check(PyModule_AddFunctions(module, functions));
    // The default of max_states, for callers that name or raise it.
    pycore::check(PyModule_AddIntConstant(module, "DEFAULT_MAX_STATES", kDefaultMaxStates));
    pycore::park_threads_at_exit();
    // Has to be made first, as the three classes below take it as their base. Code that catches
    // PlanRefused therefore catches those too, and code that catches ValueError catches all four.
    fresh->plan_refused = add_exception(
        module, "PlanRefused",
        "A plan the exact solver does not take (a ValueError): an amount outside its range,\n"
        "or one of the refusals below.",
        PyExc_ValueError);
    fresh->plan_too_large = add_exception(
        module, "PlanTooLarge",
        "The plan's sessions reach more states than max_states, or solving it needs more\n"
        "memory than there is.",
        fresh->plan_refused.get());
    fresh->plan_never_ends = add_exception(
        module, "PlanNeverEnds",
        "With these stakes some session goes on for ever, so it has no probability of ending.",
        fresh->plan_refused.get());
    fresh->plan_not_converged = add_exception(
        module, "PlanNotConverged",
        "No solve brought the plan's residual below its tolerance: no figures are returned.",
        fresh->plan_refused.get());
    // Kept from the load that succeeds until the process ends.
    state = fresh.release();
}

// The name has to agree with the one in PyInit_Morvane_odds and with the prefix that add_exception
// puts before the class names.
pycore::SingleModule single("Morvane_odds", load);

}  // namespace
}  // namespace morvane::odds

// The import system looks this function up by its exact name, PyInit_ followed by the module's
// name, so it stands outside the namespaces.
PyMODINIT_FUNC PyInit_Morvane_odds() { return morvane::odds::single.init(); }
