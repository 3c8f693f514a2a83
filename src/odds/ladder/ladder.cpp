#include "odds/ladder/ladder.hpp"

#include "odds/plan/limits.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace morvane::odds {

namespace {

// Memory per balance besides the states' figures: up to 8 bands solved for
// (nine vectors of three figures) and their spectra, with room to spare.
constexpr std::uint64_t kLadderBytesPerCell = 8 * (9 * 3 * sizeof(double) + 4 * 16);

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The first cell of `cells` whose balance covers the total stake of `step`.
std::int64_t covered_from(Plan& plan, Cells& cells, std::int64_t step) {
    const Amount& total = plan.step(step).stakes.total;
    return cells.first([&] { return !breaks_floor(cells.view, total); });
}

// A ladder holds every state between the floor and the target, more than
// any one plan's sessions reach: refused with its own count.
[[noreturn]] void refuse_ladder(const Plan& plan, std::int64_t states, bool counted_all, const char* beyond) {
    const std::string count = (counted_all ? "" : "more than ") + grouped(states);
    pycore::raise_format(plan.refusals.too_large,
                         "the state space is too large: the diagonal's plans share %s states (every balance between "
                         "its floor and its target), more than %s",
                         count.c_str(), beyond);
}

std::int64_t ladder_states(std::int64_t balances, std::int64_t steps) {
    const double states = static_cast<double>(balances) * static_cast<double>(steps) * 4.0;
    return states < 9e18 ? static_cast<std::int64_t>(states) : INT64_MAX;
}

void check_states(const Plan& plan, const Limits& limits, std::int64_t states, bool counted_all) {
    if (states > limits.max_states) {
        refuse_ladder(plan, states, counted_all, ("max_states (" + grouped(limits.max_states) + ")").c_str());
    }
}

// Asks every step a session between the bounds can play and the first one
// no balance in play covers (its states stop); that one is returned.
// PlanTooLarge as soon as the steps so far pass the limit.
std::int64_t last_step(Plan& plan, const Limits& limits) {
    const double range = (value_of(plan.books.target()) - value_of(plan.books.floor())) * 100.0;
    std::int64_t step = 0;
    // The totals in cents, roughly: the exact test is the money rules' own, below.
    while (static_cast<double>(cents_of(plan.step(step).stakes.total).value_or(0)) < range + 1.0) {
        ++step;
        const auto balances = static_cast<std::int64_t>(range / static_cast<double>(std::max<std::int64_t>(plan.gcd(), 1)));
        check_states(plan, limits, ladder_states(balances + 1, step + 1), false);
    }
    return step;
}

std::int64_t clamp_cell(std::int64_t cell, const Cells& cells) {
    return std::clamp<std::int64_t>(cell - cells.play_low, 0, cells.play_high - cells.play_low);
}

bool same_moves(const Rule& a, const Rule& b) {
    if (a.moves != b.moves) return false;
    for (int k = 0; k < a.moves; ++k) {
        const Move &x = a.move[k], &y = b.move[k];
        if (x.pockets != y.pockets || x.offset != y.offset || x.step != y.step || x.straight_wins != y.straight_wins) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Ladder> build_ladder(Plan& plan, std::int64_t max_states) {
    const Limits limits(max_states);
    plan.step(0);
    std::int64_t last = last_step(plan, limits);
    const std::int64_t grid = plan.gcd() > 0 ? plan.gcd() : 1;
    Ladder ladder;
    ladder.range = Cells::around(plan.books, plan.origin, plan.all_int(), grid);
    Cells& cells = ladder.range;
    // The first step that no balance in play covers, by the rules' own test.
    for (std::int64_t s = 0; s <= last; ++s) {
        if (covered_from(plan, cells, s) >= cells.play_high) {
            last = s;
            break;
        }
    }
    const std::int64_t n = cells.play_high - cells.play_low;
    const std::int64_t states = ladder_states(n, last + 1);
    check_states(plan, limits, states, true);
    // The three figures of every state, and for the few bands the iteration
    // solves for, its nine vectors and the preconditioner's spectra.
    const std::uint64_t bytes = static_cast<std::uint64_t>(states) * 3 * sizeof(double) +
                                static_cast<std::uint64_t>(n) * kLadderBytesPerCell;
    if (!limits.fits(bytes)) {
        refuse_ladder(plan, states, true, ("the memory available to solve them: they need about " + in_bytes(bytes) +
                                           " of " + in_bytes(limits.memory())).c_str());
    }
    ladder.cells = n;
    ladder.grid = grid;
    ladder.first_cents = cells.cents(cells.play_low);
    const AskedMultipliers multipliers = plan.multipliers();
    ladder.bands.resize(static_cast<std::size_t>((last + 1) * 4));
    for (std::int64_t s = 0; s <= last; ++s) {
        for (std::int64_t k = 0; k < 4; ++k) {
            LadderBand& band = ladder.bands[static_cast<std::size_t>(s * 4 + k)];
            band.step = static_cast<std::int32_t>(s);
            band.straight_wins = static_cast<std::uint8_t>(k);
            band.key = floor_div(plan.run_cost(s), grid);
            band.playable_from = n;  // the last step: every state stops
            if (s == last) continue;
            const std::optional<Rule> rule = make_rule(plan, cells, multipliers, s, k);
            if (!rule) return std::nullopt;
            for (int m = 0; m < rule->moves; ++m) {
                if (rule->move[m].offset % grid != 0) return std::nullopt;
            }
            band.playable_from = clamp_cell(rule->playable_from, cells);
            ladder.rules.push_back(*rule);
        }
    }
    // The moves, once every band's playable cells are known.
    std::int64_t key_low = std::numeric_limits<std::int64_t>::max(), key_high = std::numeric_limits<std::int64_t>::min();
    for (std::size_t b = 0; b < ladder.rules.size(); ++b) {
        LadderBand& band = ladder.bands[b];
        const Rule& rule = ladder.rules[b];
        for (int m = 0; m < rule.moves; ++m) {
            const Move& move = rule.move[m];
            LadderMove lm;
            lm.weight = move.pockets / 37.0;
            lm.band = move.step * 4 + move.straight_wins;
            lm.shift = move.offset / grid;
            const LadderBand& to = ladder.bands[static_cast<std::size_t>(lm.band)];
            lm.pull_low = std::max(band.playable_from, to.playable_from - lm.shift);
            lm.pull_high = std::min(n, n - lm.shift);
            lm.reached_from = std::max(band.playable_from, n - lm.shift);
            const std::int64_t along = lm.shift + to.key - band.key;
            if (lm.band == static_cast<std::int32_t>(b) && lm.shift == 0) {
                lm.along = Along::Self;
            } else if (along > 0 || (along == 0 && (to.step > band.step ||
                                                    (to.step == band.step && to.straight_wins < band.straight_wins)))) {
                lm.along = Along::Before;
            } else {
                lm.along = Along::After;
            }
            band.gain += lm.weight * static_cast<double>(move.offset);
            band.moves.push_back(lm);
        }
        if (band.playable_from < n) {
            key_low = std::min(key_low, band.playable_from + band.key);
            key_high = std::max(key_high, n + band.key);
            ladder.states += n - band.playable_from;
        }
    }
    for (std::size_t b = 0; b < ladder.rules.size(); ++b) {
        for (const LadderMove& m : ladder.bands[b].moves) {
            LadderBand& to = ladder.bands[static_cast<std::size_t>(m.band)];
            if (m.along == Along::After && m.pull_low < m.pull_high && to.back_slot < 0) to.back_slot = ladder.back_bands++;
        }
    }
    ladder.key_low = key_low;
    ladder.key_high = std::max(key_low, key_high);
    return ladder;
}

bool enters_at(const Ladder& ladder, Plan& plan, const Books& books, std::int64_t origin, std::int64_t start) {
    const std::int64_t grid = ladder.grid;
    const std::int64_t into = start - ladder.first_cents;
    if (into < 0 || into % grid != 0 || into / grid >= ladder.cells) return false;
    Cells cells = Cells::around(books, origin, ladder.range.all_int, grid);
    // The same bounds of play, as distances from the start.
    if (cells.cents(cells.play_low) - origin != -into) return false;
    if (cells.cents(cells.play_high) - origin != ladder.cells * grid - into) return false;
    const AskedMultipliers multipliers = plan.multipliers();
    const std::int64_t last = static_cast<std::int64_t>(ladder.bands.size()) / 4 - 1;
    for (std::int64_t s = 0; s < last; ++s) {
        for (std::int64_t k = 0; k < 4; ++k) {
            const std::size_t b = static_cast<std::size_t>(s * 4 + k);
            const std::optional<Rule> rule = make_rule(plan, cells, multipliers, s, k);
            if (!rule || clamp_cell(rule->playable_from, cells) != ladder.bands[b].playable_from ||
                !same_moves(*rule, ladder.rules[b])) {
                return false;
            }
        }
    }
    return covered_from(plan, cells, last) >= cells.play_high;
}

}  // namespace morvane::odds
