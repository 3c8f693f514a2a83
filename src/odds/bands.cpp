#include "odds/bands.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace morvane::odds {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A band while the reachable states are searched: the cells reached so far
// and, once its first state is played, its rule seen from the cells.
struct Found {
    std::int32_t step = 0;
    std::uint8_t straight_wins = 0;
    std::vector<std::uint8_t> reached;  // over all cells
    bool made = false;
    Rule rule;
    struct Way {
        bool on_grid;
        std::int64_t shift;  // in cells, when on the grid
        std::int64_t in_low, in_high, reached_from;
        std::int32_t to = -1;  // band of the states it leads to, once one is in play
    };
    std::vector<Way> ways;
};

// The first cell of [0, count] from which a move of `offset` cents brings a
// balance where `holds` (monotone in the balance).
template <class Holds>
std::int64_t first_moved(Cells& cells, std::int64_t offset, Holds&& holds) {
    std::int64_t a = 0, b = cells.count;
    while (a < b) {
        const std::int64_t m = a + (b - a) / 2;
        cells.view.balance = cells.at(cells.cents(m) + offset);
        if (holds()) b = m; else a = m + 1;
    }
    return a;
}

void see_ways(Found& band, Cells& cells) {
    for (int k = 0; k < band.rule.moves; ++k) {
        const Move& m = band.rule.move[k];
        Found::Way w{};
        w.on_grid = m.offset % cells.grid == 0;
        if (w.on_grid) {
            // On the grid the bounds' cells decide, as in the state-by-state build.
            w.shift = m.offset / cells.grid;
            w.in_low = cells.play_low - w.shift;
            w.in_high = w.reached_from = cells.play_high - w.shift;
        } else {
            // Off it the rules do (and a balance in play there is off the grid).
            w.in_low = first_moved(cells, m.offset, [&] { return cells.view.floor() <= cells.view.balance; });
            w.in_high = w.reached_from = first_moved(cells, m.offset, [&] { return cells.view.reached_target(); });
        }
        band.ways.push_back(w);
    }
}

// Cells [first, last) of a bitmap that are set: the first and one past the last.
std::pair<std::int64_t, std::int64_t> hull(const std::vector<std::uint8_t>& set) {
    const auto first = std::find(set.begin(), set.end(), std::uint8_t{1});
    const auto last = std::find(set.rbegin(), set.rend(), std::uint8_t{1});
    return {first - set.begin(), set.rend() - last};
}

}  // namespace

Built<BandChain> build_bands(Plan& plan, std::int64_t grid, std::int64_t max_states) {
    Cells cells = Cells::around(plan, grid);
    const AskedMultipliers multipliers = plan.multipliers();
    std::vector<Found> found;           // in the order first reached
    std::vector<std::int32_t> slot;     // step * 4 + class -> index in `found`
    std::int64_t steps = 0;
    // The band of a step and class, created on first sight; steps are reached
    // one above another, each with room for every cell.
    auto band_of = [&](std::int64_t step, std::int64_t sw) {
        while (steps <= step) {
            plan.check_size(cells.count, steps + 1, max_states);
            ++steps;
            slot.resize(static_cast<std::size_t>(steps) * 4, -1);
        }
        std::int32_t& id = slot[static_cast<std::size_t>(step * 4 + sw)];
        if (id < 0) {
            id = static_cast<std::int32_t>(found.size());
            Found band;
            band.step = static_cast<std::int32_t>(step);
            band.straight_wins = static_cast<std::uint8_t>(sw);
            band.reached.assign(static_cast<std::size_t>(cells.count), 0);
            found.push_back(std::move(band));
        }
        return id;
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> queue;
    auto inside = [&](std::int64_t cell) {
        if (cell < 0 || cell >= cells.count) {
            pycore::raise(PyExc_RuntimeError, "a state in play fell outside the state space");
        }
    };
    auto reach = [&](std::int32_t band, std::int64_t cell) {
        std::uint8_t& r = found[static_cast<std::size_t>(band)].reached[static_cast<std::size_t>(cell)];
        if (!r) {
            r = 1;
            queue.emplace_back(band, static_cast<std::int32_t>(cell));
        }
    };
    const std::int64_t start_cell = (plan.origin - cells.origin) / grid - cells.low;
    inside(start_cell);
    reach(band_of(0, 0), start_cell);
    std::vector<std::int64_t> run_cost{0};  // stakes of the steps below each step, in cents
    // Breadth first, in the order of the state-by-state build, so that the
    // progressions are asked (and a failure met) at the same point.
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const auto [b, cell] = queue[q];
        auto band = [&]() -> Found& { return found[static_cast<std::size_t>(b)]; };  // `found` may grow
        if (!band().made) {
            const std::optional<Rule> rule = make_rule(plan, cells, multipliers, band().step, band().straight_wins);
            if (!rule) return Unbuilt::Irregular;
            band().rule = *rule;
            band().made = true;
            see_ways(band(), cells);
        }
        while (static_cast<std::int64_t>(run_cost.size()) <= band().step + 1) {
            const auto below = static_cast<std::int64_t>(run_cost.size()) - 1;
            run_cost.push_back(run_cost.back() + cents_of(plan.step(below).stakes.total).value_or(0));
        }
        if (cell < band().rule.playable_from) continue;
        for (std::size_t k = 0; k < band().ways.size(); ++k) {
            const Found::Way w = band().ways[k];
            if (cell < w.in_low || cell >= w.in_high) continue;
            // Checked in the order of the state-by-state build: the grid,
            // the cell, then the size of the state space.
            if (!w.on_grid) return Unbuilt::OffGrid;
            inside(cell + w.shift);
            std::int32_t to = w.to;
            if (to < 0) {
                const Move& m = band().rule.move[k];
                to = band_of(m.step, m.straight_wins);
                band().ways[k].to = to;
            }
            reach(to, cell + w.shift);
        }
    }

    BandChain chain;
    chain.grid = grid;
    chain.origin = cells.origin;
    chain.low = cells.low;
    // Bands by step, then class: losses go a step up, so along one losing
    // run the sweeps meet them in order.
    std::vector<std::int32_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        const Found& x = found[static_cast<std::size_t>(a)];
        const Found& y = found[static_cast<std::size_t>(b)];
        return x.step != y.step ? x.step < y.step : x.straight_wins < y.straight_wins;
    });
    std::vector<std::int32_t> position(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto f = static_cast<std::size_t>(order[i]);
        position[f] = static_cast<std::int32_t>(i);
        Found& src = found[f];
        Band band;
        band.step = src.step;
        band.straight_wins = src.straight_wins;
        std::tie(band.low, band.high) = hull(src.reached);
        band.playable_from = src.rule.playable_from;
        band.key = floor_div(run_cost[static_cast<std::size_t>(src.step)], grid);
        band.base = chain.cells;
        chain.cells += static_cast<std::size_t>(band.size());
        chain.states += static_cast<std::size_t>(std::count(src.reached.begin(), src.reached.end(), std::uint8_t{1}));
        for (std::size_t k = 0; k < src.ways.size(); ++k) {
            const Found::Way& w = src.ways[k];
            band.moves.push_back(BandMove{src.rule.move[k].pockets / 37.0, src.rule.move[k].offset, w.in_low, w.in_high,
                                          w.reached_from});
        }
        chain.bands.push_back(std::move(band));
    }
    chain.start_band = position[0];
    chain.start_cell = start_cell;

    // Edges as shifts of cell ranges, each filed by where its source lies
    // along the flow: ahead of its target, in the target's own band, or
    // behind it.
    std::int64_t block = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Found& src = found[static_cast<std::size_t>(order[i])];
        const Band& from = chain.bands[i];
        for (std::size_t k = 0; k < src.ways.size(); ++k) {
            const Found::Way& w = src.ways[k];
            if (w.to < 0 || !w.on_grid) continue;  // never in play
            const auto t = static_cast<std::size_t>(position[static_cast<std::size_t>(w.to)]);
            Band& to = chain.bands[t];
            const std::int64_t lo = std::max({from.low, from.playable_from, w.in_low});
            const std::int64_t hi = std::min(from.high, w.in_high);
            BandEdge e{static_cast<std::int32_t>(i), w.shift, from.moves[k].weight, std::max(lo + w.shift, to.low),
                       std::min(hi + w.shift, to.high)};
            if (e.first >= e.last) continue;
            const std::int64_t along = w.shift + to.key - from.key;  // how far along the flow it leads
            if (t == i && w.shift >= 0) {
                to.self.push_back(e);
            } else if (along > 0 || (along == 0 && i < t)) {
                to.ahead.push_back(e);
                // Within a block the bands go in order: an edge back to an
                // earlier band must come from an earlier block.
                if (i > t) block = std::min(block, along);
            } else {
                to.behind.push_back(e);
            }
        }
    }
    const std::int64_t span = static_cast<std::int64_t>(cells.count) + (chain.bands.empty() ? 0 : chain.bands.back().key) + 1;
    chain.block = std::clamp<std::int64_t>(block, 1, std::max<std::int64_t>(span, 1));
    for (Band& band : chain.bands) {
        if (!band.behind.empty()) {
            band.back_base = static_cast<std::int64_t>(chain.back_cells);
            chain.back_cells += static_cast<std::size_t>(band.size());
        }
    }
    return chain;
}

Built<BandChain> build_bands(Plan& plan, bool reduce_grid, std::int64_t max_states) {
    return on_coarsest_grid(plan, reduce_grid,
                            [&](std::int64_t grid) { return build_bands(plan, grid, max_states); });
}

}  // namespace morvane::odds
