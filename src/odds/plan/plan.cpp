#include "odds/plan/plan.hpp"

#include "pycore/call.hpp"
#include "rules/endless.hpp"

#include <cmath>
#include <numeric>

namespace morvane::odds {

namespace {

using pycore::Ref;

// Beyond this the products of cents stop being exact in a double.
constexpr double kLargestAmount = 1e13;

// The value of an int or a float as a plain int or float: a subclass
// (numpy.float64, bool) is taken by its value, and the interpreter's own
// arithmetic and rounding then apply as to that number. Anything else would
// not map onto a cents grid.
Ref plain(PyObject* value, const char* what) {
    if (PyLong_CheckExact(value) || PyFloat_CheckExact(value)) return Ref::borrow(value);
    if (PyFloat_Check(value)) return Ref::steal(PyFloat_FromDouble(PyFloat_AS_DOUBLE(value)));
    if (PyLong_Check(value)) return Ref::steal(PyNumber_Index(value));  // an exact int, no method called
    pycore::raise_format(PyExc_TypeError, "%s must be an int or a float, not %.200s", what, Py_TYPE(value)->tp_name);
}

Amount multiplier(PyObject* progression, std::int64_t step, const char* what) {
    Ref s = Ref::steal(PyLong_FromLongLong(step));
    Ref m = pycore::call(progression, s.get());
    Ref value = plain(m.get(), what);
    return Amount::of(value.get());
}

// Fixed multipliers of one step, for forming its stakes with the shared rule.
struct OneStep {
    const Amount* dozen_multiplier;
    const Amount* column_multiplier;
    Amount dozen(std::int64_t) const { return dozen_multiplier->copy(); }
    Amount column(std::int64_t) const { return column_multiplier->copy(); }
};

// How an amount is named in a refusal: its repr, or for an int too long to
// print whole, its size.
Ref described(const Amount& amount) {
    Ref object = amount.object();
    if (PyLong_Check(object.get())) {
        Ref length = Ref::steal(PyObject_CallMethod(object.get(), "bit_length", nullptr));
        const auto bits = static_cast<double>(PyLong_AsLongLong(length.get()));
        if (bits > 200) return Ref::steal(PyUnicode_FromFormat("an int of about %d digits", static_cast<int>(bits * 0.30103) + 1));
    }
    return Ref::steal(PyObject_Repr(object.get()));
}

}  // namespace

double value_of(const Amount& amount) {
    return amount.is_int() ? static_cast<double>(amount.int_value()) : amount.float_value();
}

std::optional<std::int64_t> cents_of(const Amount& amount) {
    if (amount.is_int()) {
        const std::int64_t i = amount.int_value();
        if (std::fabs(static_cast<double>(i)) < kLargestAmount) return i * 100;
        return std::nullopt;
    }
    if (!amount.is_float()) return std::nullopt;
    const double x = amount.float_value();
    if (!(std::fabs(x) < kLargestAmount)) return std::nullopt;
    const double n = std::nearbyint(x * 100.0);
    if (n / 100.0 != x) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

std::int64_t Plan::cents_or_refuse(const Amount& amount, const char* what) const {
    if (auto c = cents_of(amount)) return *c;
    Ref name = described(amount);
    if (amount.is_float() && !std::isfinite(amount.float_value())) {
        pycore::raise_format(refusals.refused, "%s (%U) is not a finite amount", what, name.get());
    }
    // Ints of any size and floats alike: the solver's grid is whole cents in 64 bits.
    pycore::raise_format(refusals.refused,
                         "%s (%U) is too large for the exact solver, which takes amounts below 10**13",
                         what, name.get());
}

namespace {

bool same(const Amount& a, const Amount& b) { return a.is_int() == b.is_int() && a.is_float() == b.is_float() && a == b; }

bool same(const StepAmounts& a, const StepAmounts& b) {
    return a.unaffordable == b.unaffordable && same(a.dozen_multiplier, b.dozen_multiplier) &&
           same(a.column_multiplier, b.column_multiplier) && same(a.stakes.dozen, b.stakes.dozen) &&
           same(a.stakes.column, b.stakes.column) && same(a.stakes.total, b.stakes.total);
}

}  // namespace

std::optional<std::int64_t> Plan::settled_from(std::int64_t last) {
    for (std::int64_t s = steps_asked(); s <= last; ++s) step(s);
    const StepAmounts& end = steps_[static_cast<std::size_t>(last)];
    std::int64_t from = last;
    // The credits follow from the multipliers and the base unit.
    while (from > 3 && same(steps_[static_cast<std::size_t>(from - 1)], end)) --from;
    if (from == last) return std::nullopt;
    return from;
}

Plan::Plan(const Cents& cents, const Refusals& refusals, PyObject* base_unit, PyObject* initial_balance,
           PyObject* goal, PyObject* max_loss, PyObject* dozen, PyObject* column)
    : cents(cents), refusals(refusals), dozen_(dozen), column_(column) {
    Ref unit = plain(base_unit, "base_unit");
    Ref balance = plain(initial_balance, "initial_balance");
    Ref target = plain(goal, "goal");
    Ref loss = plain(max_loss, "max_loss");
    this->base_unit = Amount::of(unit.get());
    books = Books::open(cents, balance.get(), target.get(), loss.get());
    origin = cents_or_refuse(books.balance, "initial_balance");
    cents_or_refuse(books.goal, "goal");
    cents_or_refuse(books.max_loss, "max_loss");
    all_int_ = books.balance.is_int();
}

const StepAmounts& Plan::step(std::int64_t s) {
    if (s < steps_asked()) return steps_[static_cast<std::size_t>(s)];
    // Asked once per step, the dozen's first, as a round asks them.
    Amount m1 = multiplier(dozen_, s, "a dozen multiplier");
    Amount m2 = multiplier(column_, s, "a column multiplier");
    Stakes stakes = rules::stakes(cents, base_unit, s, OneStep{&m1, &m2});
    const Amount both = m1 + m2;
    const Amount credits[] = {credit_amount(cents, base_unit, m1), credit_amount(cents, base_unit, m2),
                              credit_amount(cents, base_unit, both)};
    // Every amount a round of this step can move the balance by: the two
    // deductions and the credits (at step 2 or below the dozen's only).
    const Amount* moves[] = {&stakes.dozen, &stakes.column, &credits[0], &credits[1], &credits[2]};
    const int used = s <= 2 ? 3 : 5;
    // A stake beyond the solver's range is no refusal when no balance in play
    // covers it: the step stops every session that reaches it.
    const bool unaffordable = !cents_of(stakes.total) && stakes.total > books.target() - books.floor();
    if (!unaffordable) {
        for (int k = 0; k < used; ++k) {
            const std::int64_t c = cents_or_refuse(*moves[k], "a stake or credit");
            gcd_ = std::gcd(gcd_, c < 0 ? -c : c);
            all_int_ = all_int_ && moves[k]->is_int();
            nothing_moves_ = nothing_moves_ && c == 0;
        }
    } else {
        nothing_moves_ = false;  // it ends the sessions that reach it
    }
    run_cost_.push_back(run_cost_.back() + cents_of(stakes.total).value_or(0));
    steps_.push_back(StepAmounts{std::move(m1), std::move(m2), std::move(stakes), unaffordable});
    return steps_.back();
}

bool Plan::never_ends(const Books& books) {
    return rules::endless::never_ends(cents, books, base_unit, [&](std::int64_t s) {
        const StepAmounts& amounts = step(s);
        return std::pair{amounts.dozen_multiplier.copy(), amounts.column_multiplier.copy()};
    });
}

}  // namespace morvane::odds
