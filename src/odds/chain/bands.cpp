#include "odds/chain/bands.hpp"

#include "odds/pace.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace morvane::odds {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The bands by step, then class (losses go a step up, so along one losing
// run the sweeps meet them in order), with their cells, rules and place in
// the vectors over all cells; their edges come after. `position` gives each
// found band's place.
BandChain assemble(const Plan& plan, const Cells& cells, const std::vector<Found>& found,
                   std::vector<std::int32_t>& position) {
    std::vector<std::int32_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        const Found& x = found[static_cast<std::size_t>(a)];
        const Found& y = found[static_cast<std::size_t>(b)];
        return x.step != y.step ? x.step < y.step : x.straight_wins < y.straight_wins;
    });
    BandChain chain;
    chain.grid = cells.grid;
    chain.origin = cells.origin;
    chain.low = cells.low;
    position.resize(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto f = static_cast<std::size_t>(order[i]);
        position[f] = static_cast<std::int32_t>(i);
        const Found& src = found[f];
        Band band;
        band.step = src.step;
        band.straight_wins = src.straight_wins;
        Pace::step(band.size() + static_cast<std::int64_t>(src.reached.count()));
        band.low = src.reached.low();
        band.high = src.reached.high();
        band.reached.resize(static_cast<std::size_t>(band.size()));
        for (std::int64_t c = band.low; c < band.high; ++c) {
            band.reached[static_cast<std::size_t>(c - band.low)] = src.reached.has(c) ? 1 : 0;
        }
        band.playable_from = src.rule.playable_from;
        band.key = floor_div(plan.run_cost(src.step), cells.grid);
        band.base = chain.cells;
        chain.cells += static_cast<std::size_t>(band.size());
        for (std::size_t k = 0; k < src.ways.size(); ++k) {
            const Found::Way& w = src.ways[k];
            band.moves.push_back(BandMove{src.rule.move[k].pockets / 37.0, src.rule.move[k].offset, w.in_low, w.in_high,
                                          w.reached_from, w.climbs});
        }
        chain.bands.push_back(std::move(band));
    }
    chain.start_band = position[0];
    return chain;
}

// Edges as shifts of cell ranges, each filed by where its source lies along
// the flow: ahead of its target, in the target's own band, or behind it.
// Gives the width of the sweeps' blocks: within one, every edge from ahead
// comes from a band swept before.
std::int64_t file_edges(BandChain& chain, const std::vector<Found>& found, const std::vector<std::int32_t>& position) {
    std::vector<std::size_t> order(found.size());
    for (std::size_t f = 0; f < found.size(); ++f) order[static_cast<std::size_t>(position[f])] = f;
    std::int64_t block = std::numeric_limits<std::int64_t>::max();
    // By band, in order: each band's edges are summed in the order filed.
    for (std::size_t i = 0; i < chain.bands.size(); ++i) {
        const Found& src = found[order[i]];
        const Band& from = chain.bands[i];
        for (std::size_t k = 0; k < src.ways.size(); ++k) {
            const Found::Way& w = src.ways[k];
            if (w.to < 0 || !w.on_grid) continue;  // never in play
            const auto t = static_cast<std::size_t>(position[static_cast<std::size_t>(w.to)]);
            Band& to = chain.bands[t];
            const std::int64_t lo = std::max({from.low, from.playable_from, w.in_low});
            const std::int64_t hi = std::min(from.high, w.in_high);
            BandEdge e{static_cast<std::int32_t>(i), w.shift, from.moves[k].weight, std::max(lo + w.shift, to.low),
                       std::min(hi + w.shift, to.high), static_cast<std::int32_t>(k)};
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
    return block;
}

// The chain on one grid.
Built<BandChain> build_on_grid(Plan& plan, std::int64_t grid, const Limits& limits, const Top& top) {
    Cells cells = Cells::around(plan, grid);
    const std::int64_t start_cell = (plan.origin - cells.origin) / grid - cells.low;
    Built<Searched> searched = search(plan, cells, limits, top, start_cell);
    if (const Unbuilt* unbuilt = std::get_if<Unbuilt>(&searched)) return *unbuilt;
    const Searched& found = std::get<Searched>(searched);

    std::vector<std::int32_t> position;
    const Pace::Released unlocked;  // what follows touches no Python object
    BandChain chain = assemble(plan, cells, found.bands, position);
    chain.start_cell = start_cell;
    chain.states = static_cast<std::size_t>(found.states);
    chain.climbs = found.climbs;
    const std::int64_t block = file_edges(chain, found.bands, position);
    const std::int64_t span = cells.count + (chain.bands.empty() ? 0 : chain.bands.back().key) + 1;
    chain.block = std::clamp<std::int64_t>(block, 1, std::max<std::int64_t>(span, 1));
    for (Band& band : chain.bands) {
        if (!band.behind.empty()) {
            band.back_base = static_cast<std::int64_t>(chain.back_cells);
            chain.back_cells += static_cast<std::size_t>(band.size());
        }
    }
    return chain;
}

}  // namespace

Built<BandChain> build_bands(Plan& plan, bool reduce_grid, const Limits& limits, const Top& top) {
    return on_coarsest_grid(plan, reduce_grid,
                            [&](std::int64_t grid) { return build_on_grid(plan, grid, limits, top); });
}

}  // namespace morvane::odds
