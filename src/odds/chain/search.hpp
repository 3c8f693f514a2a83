// Every state a session can reach from the start, found band by band (a band
// is one step and straight-win class; its states are balance cells). A band
// keeps the cells reached as a bitmap, and the search goes from run to run of
// newly reached cells: all cells of a band move alike, so a run of them
// leads to a run of cells of each band its moves reach. The count of states
// reached is exact, and a plan over max_states (or over the memory there is)
// is refused with its count; both builds search first.
//
// Steps above the top are not followed: a move that would climb past it
// leaves the states searched, or lands on the merged step above it (see
// plan/top.hpp).
#pragma once
#include "odds/plan/limits.hpp"
#include "odds/plan/step_rules.hpp"
#include "odds/plan/top.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace morvane::odds {

// Where a way leads, besides a band: not seen yet, or past the top step.
inline constexpr std::int32_t kNotYet = -1;
inline constexpr std::int32_t kAbove = -2;

// The cells of a band reached so far.
class Reached {
public:
    explicit Reached(std::int64_t cells) : words_(static_cast<std::size_t>((cells + 63) / 64), 0) {}

    // Marks cells [a, z) reached and calls fresh(from, to) for every run of
    // them not reached before, lowest first.
    template <class Fresh>
    void add(std::int64_t a, std::int64_t z, Fresh&& fresh);

    std::int64_t count() const { return count_; }
    bool has(std::int64_t cell) const { return (words_[static_cast<std::size_t>(cell >> 6)] >> (cell & 63)) & 1; }
    // The lowest reached cell and one past the highest (low == high: none).
    std::int64_t low() const { return count_ == 0 ? 0 : low_; }
    std::int64_t high() const { return count_ == 0 ? 0 : high_; }
    static std::uint64_t bytes(std::int64_t cells) { return static_cast<std::uint64_t>((cells + 63) / 64) * 8; }

private:
    std::vector<std::uint64_t> words_;
    std::int64_t count_ = 0;
    std::int64_t low_ = INT64_MAX, high_ = INT64_MIN;
};

// A band as the search found it: its cells, and once its first state is
// played, its rule and the ways its moves go.
struct Found {
    std::int32_t step = 0;
    std::uint8_t straight_wins = 0;
    Reached reached;
    bool made = false;
    Rule rule;
    struct Way {
        bool on_grid;
        std::int64_t shift;  // in cells, when on the grid
        std::int64_t in_low, in_high, reached_from;
        std::int32_t to = kNotYet;  // band of the states it leads to, or kAbove
        bool climbs = false;        // past the top step
    };
    std::vector<Way> ways;

    Found(std::int64_t step_, std::int64_t straight_wins_, std::int64_t cells)
        : step(static_cast<std::int32_t>(step_)), straight_wins(static_cast<std::uint8_t>(straight_wins_)), reached(cells) {}
};

struct Searched {
    std::vector<Found> bands;  // in the order first reached, the start's first
    std::int64_t states = 0;
    bool climbs = false;  // some way climbs past the top step
};

// The search from `start_cell` of band (0, 0) on `cells`. OffGrid when a
// balance in play leaves the grid, Irregular when some band's moves depend
// on the balance (then only a state-by-state build holds the chain).
Built<Searched> search(Plan& plan, Cells& cells, const Limits& limits, const Top& top, std::int64_t start_cell);

template <class Fresh>
void Reached::add(std::int64_t a, std::int64_t z, Fresh&& fresh) {
    if (z == a + 1) {  // one cell, the most common case on fine grids
        std::uint64_t& word = words_[static_cast<std::size_t>(a >> 6)];
        const std::uint64_t bit = std::uint64_t{1} << (a & 63);
        if (word & bit) return;
        word |= bit;
        ++count_;
        low_ = std::min(low_, a);
        high_ = std::max(high_, z);
        fresh(a, z);
        return;
    }
    std::int64_t open = -1;  // the start of a run of fresh cells not yet handed on
    for (std::int64_t w = a >> 6, last = (z - 1) >> 6; w <= last; ++w) {
        const std::int64_t base = w << 6;
        const int from = base < a ? static_cast<int>(a - base) : 0;
        const int to = base + 64 > z ? static_cast<int>(z - base) : 64;
        const std::uint64_t mask = (to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1) & (~std::uint64_t{0} << from);
        std::uint64_t& word = words_[static_cast<std::size_t>(w)];
        const std::uint64_t added = mask & ~word;
        word |= mask;
        if (added == 0 && open < 0) continue;
        // Runs of fresh cells: where `added` turns on and off.
        for (int p = from; p < to;) {
            const std::uint64_t rest = (open < 0 ? added : ~added) >> p;
            if (rest == 0) break;  // no change within this word
            p += std::countr_zero(rest);
            if (open < 0) {
                open = base + p;
            } else {
                if (p >= to) break;
                low_ = std::min(low_, open);
                high_ = std::max(high_, base + p);
                count_ += base + p - open;
                fresh(open, base + p);
                open = -1;
            }
        }
    }
    if (open >= 0) {
        low_ = std::min(low_, open);
        high_ = std::max(high_, z);
        count_ += z - open;
        fresh(open, z);
    }
}

}  // namespace morvane::odds
