/*
 * Turns a solved picture of a plan into the Python dict handed to the caller, and supplies two
 * small pieces around it: the picture of a session that ends before any round, and the start and
 * stakes read from the plan. Helpers build the dict section by section, turning shares of 0 to 1
 * into percent and cents into units on the way out. Length, exposure, rounds-limited and chips
 * become keys only when the picture carries them. Building the dict makes Python objects
 * throughout, so the interpreter's lock must be held.
 */
#include "odds/figures.hpp"

#include "pycore/signals.hpp"
#include "pycore/values.hpp"

#include <algorithm>
#include <cmath>

namespace morvane::odds {

namespace {

using pycore::integer;
using pycore::real;
using pycore::Ref;

// The dict takes a reference of its own, so the one in `value` is dropped on return and callers
// can pass temporaries.
void set_item(PyObject* dict, const char* key, Ref value) { pycore::check(PyDict_SetItemString(dict, key, value.get())); }

// A balance in cents as the simulator holds it: an int while every amount is one.
Ref balance(const Plan& plan, std::int64_t cents) {
    // The integer branch drops any remainder, so it relies on all_int meaning whole units: 12500
    // cents gives 125, while 12550 in a plan with fractions gives 125.5.
    return plan.all_int() ? integer(cents / 100) : real(static_cast<double>(cents) / 100.0);
}

Ref percent(double share) { return real(share * 100.0); }

// Indexed by the numeric value of Stop, so the order here must follow that enum.
constexpr const char* kStopNames[kStops] = {"goal", "loss_limit", "other"};

// {level: value} for percentiles.
template <class Levels, class Values, class Make>
Ref percentiles(const Levels& levels, const Values& values, Make&& make) {
    Ref out = Ref::steal(PyDict_New());
    // Levels and values are paired by index, so `values` needs at least as many entries as
    // `levels`.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        Ref level = integer(levels[i]);
        // PyDict_SetItem does not steal: the temporary from `make` lives until the end of the
        // statement, by which time the dict holds its own reference.
        pycore::check(PyDict_SetItem(out.get(), level.get(), make(values[i]).get()));
    }
    return out;
}

// A list made with a size above zero has null slots, and every one must be filled before Python
// code can see the list.
Ref list_of(std::size_t size) { return Ref::steal(PyList_New(static_cast<Py_ssize_t>(size))); }

// The final balances by stop: {stop: [(balance, percent), ...]}, each list by balance.
void add_final_balances(PyObject* out, const Plan& plan, const FinalBalances& f) {
    Ref by_stop = Ref::steal(PyDict_New());
    Ref stops = Ref::steal(PyDict_New());
    pycore::Pulse<1024> pulse;  // hundreds of thousands of balances
    // One pass over all the endings per stop, so each list keeps the order the endings already
    // have.
    for (std::size_t s = 0; s < kStops; ++s) {
        // How many endings belong to this stop is not known yet, so the list starts empty and
        // grows by appending.
        Ref list = list_of(0);
        for (const Ending& e : f.endings) {
            pulse();
            if (static_cast<std::size_t>(e.stop) != s) continue;
            Ref pair = Ref::steal(PyTuple_Pack(2, balance(plan, e.cents).get(), percent(e.probability).get()));
            pycore::check(PyList_Append(list.get(), pair.get()));
        }
        set_item(by_stop.get(), kStopNames[s], std::move(list));
        set_item(stops.get(), kStopNames[s], percent(f.stops[s]));
    }
    set_item(out, "final_balances", std::move(by_stop));
    set_item(out, "stops", std::move(stops));
    set_item(out, "final_balance_percentiles",
             percentiles(kBalancePercentiles, f.percentiles, [&](std::int64_t c) { return balance(plan, c); }));
    set_item(out, "probability_below_start", percent(f.below_start));
}

Ref length_of(const Length& l) {
    Ref out = Ref::steal(PyDict_New());
    set_item(out.get(), "mean", real(l.mean));
    set_item(out.get(), "sd", real(l.sd));
    set_item(out.get(), "percentiles",
             percentiles(kLengthPercentiles, l.percentiles, [](std::int64_t t) { return integer(t); }));
    Ref distribution = list_of(l.distribution.size());
    for (std::size_t t = 0; t < l.distribution.size(); ++t) {
        // The index is the number of rounds: a session over at once has the single entry 100.0 at
        // index 0. PyList_SET_ITEM steals the reference, hence release().
        PyList_SET_ITEM(distribution.get(), static_cast<Py_ssize_t>(t), percent(l.distribution[t]).release());
    }
    set_item(out.get(), "distribution", std::move(distribution));
    return out;
}

Ref exposure_of(Plan& plan, const Exposure& e) {
    Ref out = list_of(e.steps.size());
    for (std::size_t i = 0; i < e.steps.size(); ++i) {
        const StepExposure& step = e.steps[i];
        const Stakes& stakes = plan.step(step.step).stakes;
        Ref row = Ref::steal(PyDict_New());
        // The row carries its own step number because its place in the list need not equal the
        // step.
        set_item(row.get(), "step", integer(step.step));
        set_item(row.get(), "probability", percent(step.probability));
        set_item(row.get(), "dozen_stake", stakes.dozen.object());
        set_item(row.get(), "column_stake", stakes.column.object());
        set_item(row.get(), "stake", stakes.total.object());
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), row.release());
    }
    return out;
}

// Where sessions stand after the rounds asked for: the stops by then, the
// sessions still playing and their balances, and the expectations (with
// the chips, their expected result by then).
Ref rounds_limited_of(const Plan& plan, const RoundsLimited& r, bool chips) {
    Ref out = Ref::steal(PyDict_New());
    set_item(out.get(), "rounds", integer(r.rounds));
    Ref stops = Ref::steal(PyDict_New());
    for (std::size_t s = 0; s < kStops; ++s) set_item(stops.get(), kStopNames[s], percent(r.stops[s]));
    set_item(out.get(), "stops", std::move(stops));
    set_item(out.get(), "still_playing", percent(r.still_playing));
    Ref balances = list_of(r.balances.size());
    pycore::Pulse<1024> pulse;  // as many balances as the chain has cells
    for (std::size_t i = 0; i < r.balances.size(); ++i) {
        pulse();
        Ref pair = Ref::steal(PyTuple_Pack(2, balance(plan, r.balances[i].first).get(), percent(r.balances[i].second).get()));
        PyList_SET_ITEM(balances.get(), static_cast<Py_ssize_t>(i), pair.release());
    }
    set_item(out.get(), "still_playing_balances", std::move(balances));
    // playing_cents is already weighted by probability, so dividing by the share still playing
    // gives the mean among those sessions: 3000 cents at a share of 0.25 is 120.0. With nobody
    // playing there is no mean, and None is given.
    set_item(out.get(), "still_playing_expected_balance",
             r.still_playing > 0.0 ? real(r.playing_cents / r.still_playing / 100.0) : Ref::borrow(Py_None));
    // Both sums are weighted by probability, so they add up to the mean over all sessions without
    // a division: 7500 ended and 3000 playing give 105.0.
    set_item(out.get(), "expected_balance", real((r.ended_cents + r.playing_cents) / 100.0));
    set_item(out.get(), "expected_rounds", real(r.expected_rounds));
    set_item(out.get(), "expected_wagered", real(r.wagered));
    if (chips) {
        // The chips in those rounds: the books' balance then plus the lead gathered.
        const double result = (r.ended_cents + r.playing_cents + r.lead_cents) / 100.0 - value_of(plan.books.balance);
        Ref c = Ref::steal(PyDict_New());
        set_item(c.get(), "expected_result", real(result));
        set_item(c.get(), "result_per_unit_wagered",
                 r.wagered > 0.0 ? real(result / r.wagered * 100.0) : Ref::borrow(Py_None));
        set_item(out.get(), "chips", std::move(c));
    }
    return out;
}

// The chips of the same sessions: the moments, and the distribution or why
// there is none.
Ref chips_of(const Plan& plan, const Chips& c, double wagered) {
    Ref out = Ref::steal(PyDict_New());
    set_item(out.get(), "expected_result", real(c.mean / 100.0));
    // The variance is the second moment less the squared mean, in square cents: a mean of -200 and
    // a second moment of 290000 leave 250000, an sd of 5.0. Rounding can push a variance of
    // nothing below zero, where the square root would be NaN, so it is held at zero.
    set_item(out.get(), "sd", real(std::sqrt(std::max(0.0, c.second - c.mean * c.mean)) / 100.0));
    set_item(out.get(), "result_per_unit_wagered",
             wagered > 0.0 ? real(c.mean / 100.0 / wagered * 100.0) : Ref::borrow(Py_None));
    // The dict has either the distribution's keys or the reason for its refusal, not both; the
    // mean and sd above are there in either case.
    if (c.has_distribution) {
        const ChipsDistribution& d = c.distribution;
        set_item(out.get(), "probability_ahead", percent(d.ahead));
        set_item(out.get(), "percentiles",
                 percentiles(kChipsPercentiles, d.percentiles, [&](std::int64_t r) { return balance(plan, r); }));
        Ref list = list_of(d.results.size());
        pycore::Pulse<1024> pulse;
        for (std::size_t i = 0; i < d.results.size(); ++i) {
            pulse();
            const auto& [cents, share] = d.results[i];
            Ref pair = Ref::steal(PyTuple_Pack(2, balance(plan, cents).get(), percent(share).get()));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
        }
        set_item(out.get(), "final_chips", std::move(list));
    } else {
        set_item(out.get(), "distribution_refused", Ref::steal(PyUnicode_FromString(c.refused.c_str())));
    }
    set_item(out.get(), "residual", real(c.residual));
    return out;
}

}  // namespace

Ref figures(Plan& plan, const Picture& p, std::size_t states, std::int64_t grid) {
    const Solution& s = p.solution;
    Ref out = Ref::steal(PyDict_New());
    // Rounding can leave a probability of nothing a hair below zero (within
    // the residual): the figure is a probability.
    set_item(out.get(), "probability", real(std::clamp(s.win, 0.0, 1.0) * 100.0));
    set_item(out.get(), "expected_rounds", real(s.rounds));
    set_item(out.get(), "expected_final_balance", real(s.final_balance));
    add_final_balances(out.get(), plan, p.final_balances);
    set_item(out.get(), "expected_wagered", real(p.wagered));
    // What a session keeps of each unit it stakes, on average: none staked, none to tell.
    const double result = s.final_balance - value_of(plan.books.balance);
    set_item(out.get(), "result_per_unit_wagered", p.wagered > 0.0 ? real(result / p.wagered) : Ref::borrow(Py_None));
    if (p.length) set_item(out.get(), "length", length_of(*p.length));
    if (p.exposure) set_item(out.get(), "exposure", exposure_of(plan, *p.exposure));
    if (p.rounds_limited) {
        // The chips block inside this section follows the picture's own chips, so lead_cents is
        // read only when they are present.
        set_item(out.get(), "rounds_limited", rounds_limited_of(plan, *p.rounds_limited, p.chips.has_value()));
    }
    if (p.chips) set_item(out.get(), "chips", chips_of(plan, *p.chips, p.wagered));
    set_item(out.get(), "residual", real(s.residual));
    set_item(out.get(), "converged", Ref::borrow(p.converged() ? Py_True : Py_False));
    set_item(out.get(), "iterations", integer(s.iterations));
    set_item(out.get(), "states", integer(static_cast<long long>(states)));
    set_item(out.get(), "grid_cents", integer(grid));
    return out;
}

Picture over_at_once(const Plan& plan, Parts parts) {
    Picture p;
    p.solution.converged = true;
    const bool won = plan.books.reached_target();
    p.solution.win = won ? 1.0 : 0.0;
    p.solution.final_balance = value_of(plan.books.balance);
    Endings endings(plan.origin, 1);
    // The whole probability sits on one ending at the starting balance; a session that has not
    // reached its target is filed under Other, even if its loss limit is what ended it.
    endings.add(plan.origin, won ? Stop::Goal : Stop::Other, 1.0);
    p.final_balances = endings.summary(plan.origin);
    if (parts.length) {
        Length l;
        // Index 0 with share 1: the session certainly lasts no rounds.
        l.distribution.assign(1, 1.0);
        p.length = l;
    }
    // An empty exposure still yields the key, with an empty list, so a caller who asked for it
    // finds it.
    if (parts.exposure) p.exposure = Exposure{};
    if (parts.chips) {
        Chips c;
        c.has_distribution = true;
        // A single result of 0 cents with certainty, since no chip was staked.
        c.distribution = summarise({{0, 1.0}});
        p.chips = c;
    }
    if (parts.rounds > 0) {
        RoundsLimited r;
        r.rounds = parts.rounds;
        // Copied from the final balances so that both sections report the same stop.
        r.stops = p.final_balances.stops;
        r.ended_cents = static_cast<double>(plan.origin);
        p.rounds_limited = r;
    }
    return p;
}

Facts facts(const Plan& plan) {
    Facts f;
    f.start = plan.origin;
    for (std::int64_t s = 0; s < plan.steps_asked(); ++s) {
        // run_cost is cumulative, so the difference of neighbours is the stake of one step: costs
        // of 0, 100 and 300 give stakes of 100 and 200.
        f.stake.push_back(plan.run_cost(s + 1) - plan.run_cost(s));
        // A step no balance in play covers is never played: its stakes may lie off any grid.
        const Stakes& stakes = plan.asked(s).stakes;
        // The zero keeps one entry per step, so that an index into the vector remains the step
        // number.
        f.stakes.push_back(StepStakes{cents_of(stakes.dozen).value_or(0), cents_of(stakes.column).value_or(0)});
    }
    return f;
}

}  // namespace morvane::odds
