/*
 * Opens a session's books in cents, tests a round's stakes against the floor and the table limit,
 * and moves the balance for stakes and wins. Each balance change is rounded at once, so fractions
 * below a cent do not build up.
 */
#include "strategy/session/settlement.hpp"

#include "strategy/host/host.hpp"
#include "strategy/module/namespace.hpp"

namespace morvane {

using pycore::Ref;

Amount cents(const Amount& value) { return round_cents(value, builtins().round); }

Books Books::open(PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    Books books;
    books.initial_balance = cents(Amount::of(initial_balance));
    books.balance = cents(books.initial_balance);
    books.max_loss = cents(Amount::of(max_loss));
    books.goal = cents(Amount::of(goal));
    return books;
}

namespace {
template <Ref (*Host)(PyObject*)>
Amount multiplier(std::int64_t step) {
    Ref s = Ref::steal(PyLong_FromLongLong(step));
    Ref m = Host(s.get());
    return Amount::of(m.get());
}
}  // namespace

Amount dozen_multiplier(std::int64_t step) { return multiplier<host::modified_fibonacci_1>(step); }
Amount column_multiplier(std::int64_t step) { return multiplier<host::modified_fibonacci_2>(step); }

// Strict: a stake that lands the balance exactly on the floor is still allowed.
bool breaks_floor(const Books& books, const Amount& total) { return books.balance - total < books.floor(); }

bool over_table_limit(const Stakes& stakes, const Amount& max_dozen) {
    // Each stake is held to the limit on its own, not their sum; a stake equal to the limit
    // passes.
    return stakes.dozen > max_dozen || stakes.column > max_dozen;
}

void deduct(Amount& balance, const Amount& stake) { balance = cents(balance - stake); }

Amount credit_amount(const Amount& base_unit, const Amount& multiplier) {
    // Base unit 2 with multiplier 5 credits 30. With floats the grouping can affect the last bits
    // before rounding, so keep the order.
    return cents((Amount::integer(3) * base_unit) * multiplier);
}

void credit(Amount& balance, const Amount& base_unit, const Amount& multiplier) {
    balance = cents(balance + credit_amount(base_unit, multiplier));
}

}  // namespace morvane
