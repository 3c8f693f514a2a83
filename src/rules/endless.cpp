/*
 * Decides whether one step of the progression could change a balance or stop the session, and
 * raises the error for a session that can never end. The test replays a round's money rules on
 * copies, so the books passed in stay untouched.
 */
#include "rules/endless.hpp"

namespace morvane::rules::endless {

namespace {

// The step's multipliers as the money rules take them.
struct Fixed {
    // References, so both Amounts must outlive this adapter; the step is ignored because the pair
    // already belongs to it.
    const Amount& d;
    const Amount& c;
    Amount dozen(std::int64_t) const { return d.copy(); }
    Amount column(std::int64_t) const { return c.copy(); }
};

}  // namespace

bool plain(const Amount& amount) {
    if (amount.is_int() || amount.is_float()) return true;
    const pycore::Ref object = amount.object();
    // Exact checks leave out subclasses, whose overridden operators could run host code.
    return PyLong_CheckExact(object.get()) || PyFloat_CheckExact(object.get());
}

bool moves(const Cents& cents, const Books& books, const Amount& base_unit, std::int64_t step, const Amount& dozen,
           const Amount& column) {
    const Stakes s = stakes(cents, base_unit, step, Fixed{dozen, column});
    if (breaks_floor(books, s.total)) return true;  // the session stops here
    const Snapshot balance = Snapshot::of(books.balance);
    Amount staked = books.balance.copy();
    deduct(cents, staked, s.dozen);
    deduct(cents, staked, s.column);
    if (!balance.same(Snapshot::of(staked))) return true;  // a lost round
    // Reached only when losing costs nothing, yet a win may still pay: a unit of 0.004 at
    // multiplier 1 stakes 0.00 but credits 0.012, rounded to 0.01.
    const auto won = [&](const Amount& multiplier) {
        Amount b = staked.copy();
        credit(cents, b, base_unit, multiplier);
        return !balance.same(Snapshot::of(b));
    };
    // The dozen; above step 2 also the column alone and both.
    return won(dozen) || (step > 2 && (won(column) || won(dozen + column)));
}

void refuse(PyObject* type, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
            const Amount& balance) {
    pycore::Ref stays = balance.object();
    pycore::raise_format(type,
                         "a session with base_unit=%R, initial_balance=%R, goal=%R and max_loss=%R never ends: no "
                         "step of the progression from 0 to %lld stakes or credits an amount that changes its "
                         "balance of %R",
                         base_unit, initial_balance, goal, max_loss, static_cast<long long>(kSteps - 1), stays.get());
}

}  // namespace morvane::rules::endless
