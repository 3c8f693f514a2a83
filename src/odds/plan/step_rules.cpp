/*
 * Lays the session's balances out as grid cells and works out what one round does to them.
 * Cells::around() finds the cells in play, and make_rule() then settles each outcome at both ends
 * of that range, yielding a rule only if the moves agree.
 */
#include "odds/plan/step_rules.hpp"

#include <cmath>

namespace morvane::odds {

Cells Cells::around(const Plan& plan, std::int64_t grid) {
    return around(plan.books, plan.origin, plan.all_int(), grid);
}

Cells Cells::around(const Books& books, std::int64_t origin, bool all_int, std::int64_t grid) {
    const double lo = value_of(books.floor()) * 100.0 - static_cast<double>(origin);
    const double hi = value_of(books.target()) * 100.0 - static_cast<double>(origin);
    // Rounding outwards plus one spare cell keeps both bounds inside the range. With origin 10000,
    // bounds 0 and 20000 and grid 500, low is -21, high is 21 and count is 43.
    const auto low = static_cast<std::int64_t>(std::floor(lo / static_cast<double>(grid))) - 1;
    const auto high = static_cast<std::int64_t>(std::ceil(hi / static_cast<double>(grid))) + 1;
    Cells cells{books.copy(), origin, grid, low, high - low + 1, all_int};
    cells.play_low = cells.first([&] { return cells.view.floor() <= cells.view.balance; });
    cells.play_high = cells.first([&] { return cells.view.reached_target(); });
    return cells;
}

std::optional<Rule> make_rule(Plan& plan, Cells& cells, const AskedMultipliers& multipliers, std::int64_t step,
                              std::int64_t sw) {
    // The reference points into the plan's vector and stays valid because nothing below asks a new
    // step.
    const Stakes& stakes = plan.step(step).stakes;
    Rule rule;
    rule.playable_from = cells.first([&] { return !breaks_floor(cells.view, stakes.total); });
    if (rule.playable_from >= cells.play_high) return rule;  // no balance in play covers the stakes
    // The move of the balance from `cell`, in cents, if it lands on the cents grid.
    auto settled = [&](std::int64_t cell, const Outcome& o, Progression& p) -> std::optional<std::int64_t> {
        Amount balance = cells.amount(cell);
        deduct(plan.cents, balance, stakes.dozen);
        deduct(plan.cents, balance, stakes.column);
        settle(plan.cents, balance, p, plan.base_unit, multipliers, [&] { return o.dozen; }, [&] { return o.column; });
        if (auto c = cents_of(balance)) return *c - cells.cents(cell);
        return std::nullopt;
    };
    for (const Outcome& o : outcomes(step)) {
        // Settling changes the progression, so each end starts from its own copy.
        Progression p{step, sw}, q{step, sw};
        const std::optional<std::int64_t> offset = settled(cells.play_low, o, p);
        if (!offset) return std::nullopt;
        if (settled(cells.play_high - 1, o, q) != offset) return std::nullopt;
        // Straight wins of 3 or more share one class, leaving classes 0 to 3.
        rule.move[rule.moves++] = Move{o.pockets, *offset, static_cast<std::int32_t>(p.step),
                                       static_cast<std::uint8_t>(std::min<std::int64_t>(p.straight_wins, 3))};
    }
    return rule;
}

}  // namespace morvane::odds
