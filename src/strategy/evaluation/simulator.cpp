/*
 * Plays one session round by round until the balance leaves its range or the next stakes would
 * break the floor, then reports whether the target was reached. Each round takes its stakes from
 * the progression step, deducts them, draws a pocket and lets settle credit a win and set the next
 * step. Books and progression are local to the call, so no money or step carries over between
 * sessions.
 */
#include "strategy/evaluation/simulator.hpp"

#include "pycore/args.hpp"
#include "strategy/evaluation/spin.hpp"
#include "pycore/signals.hpp"
#include "rules/endless.hpp"
#include "rules/settlement.hpp"
#include "strategy/module/functions.hpp"
#include "strategy/module/state.hpp"
#include "strategy/session/multipliers.hpp"

namespace morvane::strategy {

using rules::Books;
using rules::Progression;
using rules::Stakes;

namespace {

// A session whose balance stayed put for endless::kPatience rounds: refused
// when no step of the host's progressions can move it.
void refuse_if_endless(const Cents& cents, const Books& books, const Amount& base_unit, PyObject* base_unit_arg,
                       PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    // Braced initialisation runs left to right, so the dozen's multiplier is asked before the
    // column's.
    const auto host = [](std::int64_t step) { return std::pair{dozen_multiplier(step), column_multiplier(step)}; };
    if (rules::endless::never_ends(cents, books, base_unit, host)) {
        rules::endless::refuse(PyExc_ValueError, base_unit_arg, initial_balance, goal, max_loss, books.balance);
    }
}

}  // namespace

bool simulate_session(PyObject* base_unit_arg, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    const Cents cents = module_state().cents();
    const HostMultipliers multipliers;
    Books books = Books::open(cents, initial_balance, goal, max_loss);
    const Amount base_unit = Amount::of(base_unit_arg);
    Progression progression;
    rules::endless::Stall stall;
    pycore::Pulse<16> pulse;  // a round takes a tenth of a microsecond at least
    while (books.in_play()) {
        // The progressions and the spins may all be native code.
        pulse();
        const Stakes round = stakes(cents, base_unit, progression.step, multipliers);
        // Checked before anything is deducted or drawn: the balance keeps its last settled value,
        // still below the target, so the session counts as lost.
        if (breaks_floor(books, round.total)) break;
        // Taken before the deductions so that the whole round is compared: from 100, stakes of 2
        // and 1 and then a credit of 3 end at 100 and count as no movement.
        stall.before(books.balance);
        deduct(cents, books.balance, round.dozen);
        deduct(cents, books.balance, round.column);
        const Pocket pocket = draw_pocket();
        settle(
            cents, books.balance, progression, base_unit, multipliers, [&] { return pocket.in_first_dozen(); },
            [&] { return pocket.in_first_column(); });
        if (stall.after(books.balance)) [[unlikely]] {
            // When this returns, a step can still move the balance or the amounts could not be
            // judged, and play goes on.
            refuse_if_endless(cents, books, base_unit, base_unit_arg, initial_balance, goal, max_loss);
        }
    }
    return books.reached_target();
}

pycore::Ref Morvane_Simulator(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto a = pycore::bind("Morvane_Simulator", kEvaluationParams, args, kwargs);
    const bool won = simulate_session(a[0], a[1], a[2], a[3]);
    return pycore::Ref::steal(PyUnicode_FromString(won ? "yes" : "no"));
}

}  // namespace morvane::strategy
