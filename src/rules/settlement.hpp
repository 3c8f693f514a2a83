// The money rules of the staking plan, shared by live play, the simulator
// and the exact solver: the stakes of a step, the check before a round, the
// deduction of a stake and the settlement of a winning number. Every change
// of a stake, credit or balance is rounded to cents; base_unit never is.
//
// The rules reach no module: the caller hands in the rounding (`Cents`) and
// where a step's multipliers come from (`m`: anything with dozen(step) and
// column(step) giving Amounts), the host asked at every use for play and
// simulation, values asked once for the solver.
#pragma once
#include "rules/books.hpp"

#include <cstdint>

namespace morvane::rules {

struct Progression {
    std::int64_t step = 0;
    std::int64_t straight_wins = 0;
};

struct Stakes {
    Amount dozen;   // bet_amount_1
    Amount column;  // bet_amount_2
    Amount total;   // bet_amount
};

// base_unit x multiplier for the dozen, then for the column, and their sum.
template <class Multipliers>
Stakes stakes(const Cents& cents, const Amount& base_unit, std::int64_t step, const Multipliers& m) {
    Stakes s;
    s.dozen = cents(base_unit * m.dozen(step));
    s.column = cents(base_unit * m.column(step));
    s.total = cents(s.dozen + s.column);
    return s;
}

// balance - total < floor: the round would take the balance below the floor.
bool breaks_floor(const Books& books, const Amount& total);
// Either stake above the table's maximum on one dozen.
bool over_table_limit(const Stakes& stakes, const Amount& max_dozen);

// balance = round(balance - stake, 2).
void deduct(const Cents& cents, Amount& balance, const Amount& stake);

// round((3 x base_unit) x multiplier, 2): a dozen or column pays 2 to 1,
// credited afresh from the progression, not from the rounded stake.
Amount credit_amount(const Cents& cents, const Amount& base_unit, const Amount& multiplier);
// balance = round(balance + credit_amount, 2).
void credit(const Cents& cents, Amount& balance, const Amount& base_unit, const Amount& multiplier);

// Settles one winning number. `in_dozen` and `in_column` answer whether it
// lies in the backed dozen and column; each is asked at most once, the
// dozen first, and the column only above step 2 (below it the column is not
// settled at all).
template <class Multipliers, class InDozen, class InColumn>
void settle(const Cents& cents, Amount& balance, Progression& p, const Amount& base_unit, const Multipliers& m,
            InDozen&& in_dozen, InColumn&& in_column) {
    if (p.step <= 2) {
        if (in_dozen()) {
            credit(cents, balance, base_unit, m.dozen(p.step));
            p.step = 0;
        } else {
            p.step += 1;
        }
        return;
    }
    const bool dozen = in_dozen();
    const bool column = in_column();
    if (dozen && column) {
        const Amount first = m.dozen(p.step);
        credit(cents, balance, base_unit, first + m.column(p.step));
        p.step = 0;
        p.straight_wins = 0;
    } else if (dozen) {
        credit(cents, balance, base_unit, m.dozen(p.step));
        p.straight_wins += 1;
        // Three dozen-only wins in a row reset the progression; the count
        // keeps its value, so a fourth only lowers the step.
        p.step = p.straight_wins == 3 ? 0 : p.step - 1;
    } else if (column) {
        credit(cents, balance, base_unit, m.column(p.step));
        p.straight_wins = 0;
    } else {
        p.step += 1;
        p.straight_wins = 0;
    }
}

}  // namespace morvane::rules
