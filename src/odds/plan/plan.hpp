// A staking plan as the exact solver sees it: the session's books, the base
// unit and, for every step a session can reach, the multipliers (asked once
// per step) with the stakes and credits formed from them exactly as the
// simulator forms them. Also the balance grid: the cents grid reduced by the
// greatest common divisor of every amount that moves the balance.
#pragma once
#include "odds/plan/refusals.hpp"
#include "rules/settlement.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::odds {

// The money rules, in whose terms the solver is written.
using rules::Amount;
using rules::Books;
using rules::Cents;
using rules::Progression;
using rules::Stakes;

struct StepAmounts {
    Amount dozen_multiplier;
    Amount column_multiplier;
    Stakes stakes;
    // The total stake is more than the play range: no balance in play covers
    // it, so the step is never played (its amounts may lie off any grid).
    bool unaffordable = false;
};

// The multiplier source handed to the money rules: the values asked once.
struct AskedMultipliers {
    const std::vector<StepAmounts>* steps;
    Amount dozen(std::int64_t step) const { return (*steps)[static_cast<std::size_t>(step)].dozen_multiplier.copy(); }
    Amount column(std::int64_t step) const { return (*steps)[static_cast<std::size_t>(step)].column_multiplier.copy(); }
};

class Plan {
public:
    // The books and the base unit only (no progression is asked yet): enough
    // to see a session that ends before its first round. Amounts are rounded
    // with `cents`, as the simulator rounds them; a plan the solver declines
    // is refused with `refusals`. An int or float subclass (numpy.float64) is
    // taken by its value.
    Plan(const Cents& cents, const Refusals& refusals, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
         PyObject* max_loss, PyObject* dozen, PyObject* column);

    const Cents cents;
    const Refusals refusals;
    Books books;
    Amount base_unit;
    std::int64_t origin = 0;  // the initial balance in cents

    // The amounts of `step`, asking the progressions (the dozen's first) the
    // first time a step is needed; steps are needed in increasing order, as
    // a step is only reached from the one below it.
    const StepAmounts& step(std::int64_t step);
    std::int64_t steps_asked() const { return static_cast<std::int64_t>(steps_.size()); }
    // The amounts of a step already asked.
    const StepAmounts& asked(std::int64_t step) const { return steps_[static_cast<std::size_t>(step)]; }
    // The total stakes of the steps below `step` (at most steps_asked()), in
    // cents: a state's losing run began at its balance plus this.
    std::int64_t run_cost(std::int64_t step) const { return run_cost_[static_cast<std::size_t>(step)]; }
    // The gcd of the cents of every stake and credit asked so far that a
    // round can play (0 for none).
    std::int64_t gcd() const { return gcd_; }
    // Every amount so far an int: the balance stays an int.
    bool all_int() const { return all_int_; }
    // No step asked so far moves the balance (stakes and credits all zero).
    bool nothing_moves() const { return nothing_moves_; }
    // Asks every step up to `last`; the first step (above 2) from which the
    // stakes and credits are the same up to `last` (the same values of the
    // same types), or none when `last` differs from the step below.
    std::optional<std::int64_t> settled_from(std::int64_t last);

    AskedMultipliers multipliers() const { return AskedMultipliers{&steps_}; }

    // Whether a session with `books` (at this plan's base unit and
    // progressions) never ends, by the rule the simulator shares; asks the
    // steps as the builds do.
    bool never_ends(const Books& books);

    // The amount in cents; PlanRefused naming it (`what`) when it is off the
    // solver's range.
    std::int64_t cents_or_refuse(const Amount& amount, const char* what) const;

private:
    PyObject* dozen_;
    PyObject* column_;
    std::vector<StepAmounts> steps_;
    std::vector<std::int64_t> run_cost_{0};
    std::int64_t gcd_ = 0;
    bool all_int_ = false;
    bool nothing_moves_ = true;
};

// The amount in cents when it is an int or a float that lies exactly on the
// cents grid (the double round(x, 2) gives) within the solver's range.
std::optional<std::int64_t> cents_of(const Amount& amount);

double value_of(const Amount& amount);

}  // namespace morvane::odds
