/*
 * Turns the caller's Python amounts and progressions into whole cents for the solver. The
 * constructor opens the books and rejects amounts it cannot place on the cents grid. After that,
 * step() asks both progressions for each new step, forms its stakes and credits, and folds them
 * into a running gcd, an all-int flag and cumulative stake totals. New steps are appended, so they
 * must be asked in order, with s no greater than steps_asked().
 */
#include "odds/plan.hpp"

#include "pycore/call.hpp"

#include <cmath>
#include <cstdio>
#include <numeric>

namespace morvane::odds {

namespace {

// Beyond this the products of cents stop being exact in a double.
constexpr double kLargestAmount = 1e13;
// Sessions that climb this many steps have no bound the solver can use.
constexpr std::int64_t kMaxSteps = 100000;

// Every amount the solver works with must be the interpreter's int or float:
// anything else would not map onto a cents grid.
Amount native(Amount amount, const char* what) {
    if (!amount.is_int() && !amount.is_float()) {
        pycore::Ref object = amount.object();
        pycore::raise_format(PyExc_TypeError, "%s must be an int or a float, not %.200s", what,
                             Py_TYPE(object.get())->tp_name);
    }
    return amount;
}

// Calls the progression with the step as a Python int and checks the type of what comes back, so a
// bad return value is reported under `what`.
Amount multiplier(PyObject* progression, std::int64_t step, const char* what) {
    pycore::Ref s = pycore::Ref::steal(PyLong_FromLongLong(step));
    pycore::Ref m = pycore::call(progression, s.get());
    return native(Amount::of(m.get()), what);
}

// Fixed multipliers of one step, for forming its stakes with the shared rule.
struct OneStep {
    const Amount* dozen_multiplier;
    const Amount* column_multiplier;
    Amount dozen(std::int64_t) const { return dozen_multiplier->copy(); }
    Amount column(std::int64_t) const { return column_multiplier->copy(); }
};

}  // namespace

double value_of(const Amount& amount) {
    return amount.is_int() ? static_cast<double>(amount.int_value()) : amount.float_value();
}

std::optional<std::int64_t> cents_of(const Amount& amount) {
    if (amount.is_int()) {
        const std::int64_t i = amount.int_value();
        // Below 1e13 the product stays under 1e15, which fits in 64 bits and is also exact in a
        // double.
        if (std::fabs(static_cast<double>(i)) < kLargestAmount) return i * 100;
        return std::nullopt;
    }
    if (!amount.is_float()) return std::nullopt;
    const double x = amount.float_value();
    // Written as a negated "less than" so that NaN, which fails every comparison, is turned away
    // together with infinities and large values.
    if (!(std::fabs(x) < kLargestAmount)) return std::nullopt;
    const double n = std::nearbyint(x * 100.0);
    // Dividing back shows whether x is the double nearest to a whole number of cents. 0.29 * 100
    // is slightly below 29, rounds to 29, and 29 / 100 gives 0.29 again, so it is accepted. 0.125
    // rounds to 12, and 0.12 differs, so it has no cents value.
    if (n / 100.0 != x) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

void Plan::check_size(std::int64_t balances, std::int64_t steps, std::int64_t max_states) const {
    // Multiplied as doubles because the product of two 64-bit counts could overflow an integer.
    // 1000 balances and 50 steps give 200000 states.
    const double states = static_cast<double>(balances) * static_cast<double>(steps) * 4.0;
    if (states <= static_cast<double>(max_states)) return;
    char size[64];
    std::snprintf(size, sizeof size, "%.0f", states);
    pycore::raise_format(refusals.too_large,
                         "the state space is too large: %lld balances x %lld steps x 4 straight-win classes = %s "
                         "states, more than the limit of %lld",
                         static_cast<long long>(balances), static_cast<long long>(steps), size,
                         static_cast<long long>(max_states));
}

std::int64_t Plan::cents_or_refuse(const Amount& amount, const char* what) const {
    if (auto c = cents_of(amount)) return *c;
    pycore::raise_format(refusals.refused, "%s (%R) is out of the solver's range", what, amount.object().get());
}

Plan::Plan(const Cents& cents, const Refusals& refusals, PyObject* base_unit, PyObject* initial_balance,
           PyObject* goal, PyObject* max_loss, PyObject* dozen, PyObject* column)
    : cents(cents),
      refusals(refusals),
      books(Books::open(cents, initial_balance, goal, max_loss)),
      base_unit(native(Amount::of(base_unit), "base_unit")),
      dozen_(dozen),
      column_(column) {
    // Only the type check matters here. native() takes its amount by value, so it gets a copy and
    // the books keep their own.
    native(books.initial_balance.copy(), "initial_balance");
    native(books.goal.copy(), "goal");
    native(books.max_loss.copy(), "max_loss");
    origin = cents_or_refuse(books.balance, "initial_balance");
    // The results are dropped; these two calls are made for the refusal alone.
    cents_or_refuse(books.goal, "goal");
    cents_or_refuse(books.max_loss, "max_loss");
    // Starts from the balance's type. Each step can only clear the flag, since one float amount
    // makes the balance a float.
    all_int_ = books.balance.is_int();
}

const StepAmounts& Plan::step(std::int64_t s) {
    if (s < steps_asked()) return steps_[static_cast<std::size_t>(s)];
    // Reached only for a step not asked before, so a progression that climbs without end stops
    // here instead of growing the tables.
    if (s >= kMaxSteps) {
        pycore::raise_format(refusals.too_large, "the state space is too large: sessions reach beyond step %lld",
                             static_cast<long long>(kMaxSteps));
    }
    // Asked once per step, the dozen's first, as a round asks them.
    Amount m1 = multiplier(dozen_, s, "a dozen multiplier");
    Amount m2 = multiplier(column_, s, "a column multiplier");
    Stakes stakes = morvane::stakes(cents, base_unit, s, OneStep{&m1, &m2});
    const Amount both = m1 + m2;
    // The credit for a double win is formed from the summed multipliers, as rounding two credits
    // separately could give another amount.
    const Amount credits[] = {credit_amount(cents, base_unit, m1), credit_amount(cents, base_unit, m2),
                              credit_amount(cents, base_unit, both)};
    // Every amount that moves the balance: the two deductions and the credits.
    const Amount* moves[] = {&stakes.dozen, &stakes.column, &credits[0], &credits[1], &credits[2]};
    for (const Amount* a : moves) {
        const std::int64_t c = cents_or_refuse(*a, "a stake or credit");
        // gcd(0, c) is c, so the first nonzero amount sets the value and zero amounts leave it
        // alone. Moves of 1000, 500 and 1500 cents give 500.
        gcd_ = std::gcd(gcd_, c < 0 ? -c : c);
        all_int_ = all_int_ && a->is_int();
    }
    // Totals of 2.00 and then 4.00 add 200 and 600 to the list; a total without a cents value adds
    // nothing to the sum.
    run_cost_.push_back(run_cost_.back() + cents_of(stakes.total).value_or(0));
    // Moved only now, because `moves` points into `stakes` and the credits are formed from m1 and
    // m2.
    steps_.push_back(StepAmounts{std::move(m1), std::move(m2), std::move(stakes)});
    return steps_.back();
}

}  // namespace morvane::odds
