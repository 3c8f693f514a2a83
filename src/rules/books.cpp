/*
 * Opens and duplicates the amounts of a session.
 */
#include "rules/books.hpp"

namespace morvane::rules {

Books Books::open(const Cents& cents, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    Books books;
    books.initial_balance = cents(Amount::of(initial_balance));
    books.balance = cents(books.initial_balance);
    // The loss limit is taken before the goal, the reverse of the parameter order; swapping these
    // lines would change which argument is converted and rounded first.
    books.max_loss = cents(Amount::of(max_loss));
    books.goal = cents(Amount::of(goal));
    return books;
}

Books Books::copy() const {
    Books books;
    books.initial_balance = initial_balance.copy();
    books.goal = goal.copy();
    books.max_loss = max_loss.copy();
    books.balance = balance.copy();
    return books;
}

}  // namespace morvane::rules
