// The books of one session: the amounts it starts from, rounded to cents,
// and the balance. Play goes on while floor <= balance < target.
#pragma once
#include "rules/amount.hpp"

namespace morvane::rules {

struct Books {
    Amount initial_balance;
    Amount goal;
    Amount max_loss;
    Amount balance;

    // Rounded to cents in this order: the initial balance, the balance (from
    // the rounded initial balance), the loss limit, the goal.
    static Books open(const Cents& cents, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);

    // An independent copy (the solver probes balances on one).
    Books copy() const;

    // Formed afresh from the rounded values at each use.
    Amount floor() const { return initial_balance - max_loss; }
    Amount target() const { return initial_balance + goal; }
    bool in_play() const { return floor() <= balance && balance < target(); }
    bool reached_target() const { return balance >= target(); }
};

}  // namespace morvane::rules
