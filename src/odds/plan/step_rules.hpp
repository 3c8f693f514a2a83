// The money rules seen once per step and straight-win class: what every
// state of that class does, as offsets of its balance (the band build). With
// the pieces both chain builds share: the outcomes of a round, the balance
// cells with the session's bounds and the search for the coarsest grid.
#pragma once
#include "odds/plan/plan.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace morvane::odds {

struct Outcome {
    int pockets;  // of 37
    bool dozen;
    bool column;
};
// At step 2 or below only the dozen is settled; above it the four cases.
inline constexpr Outcome kLow[] = {{12, true, false}, {25, false, false}};
inline constexpr Outcome kHigh[] = {{4, true, true}, {8, true, false}, {8, false, true}, {17, false, false}};

inline std::span<const Outcome> outcomes(std::int64_t step) {
    return step <= 2 ? std::span<const Outcome>(kLow) : std::span<const Outcome>(kHigh);
}

// Why a chain was not built on a grid: a balance in play lies off it (a
// step asked on the way brought a finer amount: build again on a finer
// grid), or a move of the balance is not the same at both ends of the play
// range (rounding that depends on the balance), which bands cannot hold
// (build state by state).
enum class Unbuilt { OffGrid, Irregular };

// A chain, or why there is none.
template <class Chain>
using Built = std::variant<Chain, Unbuilt>;

// Balance cells with the session's bounds: cells [play_low, play_high) are in
// play, cells from play_high on have reached the goal. Both bounds are found
// through the money rules' own comparisons (they are monotone in the balance).
struct Cells {
    Books view;
    std::int64_t origin, grid, low, count;
    bool all_int;
    std::int64_t play_low = 0, play_high = 0;

    // Cells low - 1 ... past the goal, around the play range of `plan`.
    static Cells around(const Plan& plan, std::int64_t grid);
    // The same for `books` on a grid anchored at `origin` cents, with the
    // balances ints when `all_int` (a plan's, once its steps are asked).
    static Cells around(const Books& books, std::int64_t origin, bool all_int, std::int64_t grid);

    std::int64_t cents(std::int64_t cell) const { return origin + (low + cell) * grid; }
    Amount amount(std::int64_t cell) const { return at(cents(cell)); }
    Amount at(std::int64_t c) const {
        return all_int ? Amount::integer(c / 100) : Amount::real(static_cast<double>(c) / 100.0);
    }
    // The first cell of [0, count] where `holds` of `view`, its balance that
    // of the cell moved by `offset` cents (monotone in the balance: false,
    // then true).
    template <class Holds>
    std::int64_t first(Holds&& holds, std::int64_t offset = 0) {
        std::int64_t a = 0, b = count;
        while (a < b) {
            const std::int64_t m = a + (b - a) / 2;
            view.balance = at(cents(m) + offset);
            if (holds()) b = m; else a = m + 1;
        }
        return a;
    }
};

// One outcome of a round for every state of a class: the pockets that lead
// to it, the move of the balance and the step and class it leaves.
struct Move {
    std::int32_t pockets;
    std::int64_t offset;  // in cents
    std::int32_t step;
    std::uint8_t straight_wins;
};
struct Rule {
    std::int64_t playable_from = 0;  // first cell whose balance covers the stakes
    int moves = 0;
    Move move[4];
};

// Asks the money rules at both ends of the play range; none when the moves
// differ there.
std::optional<Rule> make_rule(Plan& plan, Cells& cells, const AskedMultipliers& multipliers, std::int64_t step,
                              std::int64_t sw);

// The chain on the coarsest grid that holds it: the cents grid reduced by
// the gcd of every amount that moves the balance, or the plain cents grid.
// `build(grid)` builds it on one grid (a Built), OffGrid when a step asked on
// the way brings an amount that grid does not divide.
template <class Build>
auto on_coarsest_grid(Plan& plan, bool reduce_grid, Build&& build) {
    // The start is in play, so step 0 is needed anyway. With nothing moving
    // the balance yet, a grid wider than the play range keeps it one cell.
    plan.step(0);
    const double range = (value_of(plan.books.target()) - value_of(plan.books.floor())) * 100.0;
    auto grid_now = [&] {
        if (!reduce_grid) return std::int64_t{1};
        return plan.gcd() > 0 ? plan.gcd() : static_cast<std::int64_t>(range) + 1;
    };
    std::int64_t grid = grid_now();
    for (;;) {
        auto built = build(grid);
        const Unbuilt* unbuilt = std::get_if<Unbuilt>(&built);
        if (unbuilt == nullptr || *unbuilt != Unbuilt::OffGrid) return built;
        // Start again on the finer grid, or on the plain cents grid if that
        // does not shrink it (every balance lies on that one).
        const std::int64_t finer = grid_now();
        grid = finer < grid && grid % finer == 0 ? finer : 1;
    }
}

}  // namespace morvane::odds
