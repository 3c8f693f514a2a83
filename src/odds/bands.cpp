#include "odds/bands.hpp"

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

// The ways of a band's moves: which cells each keeps in play, and where
// the balance lands.
std::vector<Found::Way> see_ways(const Rule& rule, Cells& cells) {
    std::vector<Found::Way> ways;
    for (int k = 0; k < rule.moves; ++k) {
        const Move& m = rule.move[k];
        Found::Way w{};
        w.on_grid = m.offset % cells.grid == 0;
        if (w.on_grid) {
            // On the grid the bounds' cells decide, as in the state-by-state build.
            w.shift = m.offset / cells.grid;
            w.in_low = cells.play_low - w.shift;
            w.in_high = w.reached_from = cells.play_high - w.shift;
        } else {
            // Off it the rules do (and a balance in play there is off the grid).
            w.in_low = cells.first([&] { return cells.view.floor() <= cells.view.balance; }, m.offset);
            w.in_high = w.reached_from = cells.first([&] { return cells.view.reached_target(); }, m.offset);
        }
        ways.push_back(w);
    }
    return ways;
}

// Cells [first, last) of a bitmap that are set: the first and one past the last.
std::pair<std::int64_t, std::int64_t> hull(const std::vector<std::uint8_t>& set) {
    const auto first = std::find(set.begin(), set.end(), std::uint8_t{1});
    const auto last = std::find(set.rbegin(), set.rend(), std::uint8_t{1});
    return {first - set.begin(), set.rend() - last};
}

// The search for every state reachable from the start: breadth first, in
// the order of the state-by-state build, so that the progressions are asked
// (and a failure met) at the same point.
class Search {
public:
    Search(Plan& plan, Cells& cells, std::int64_t max_states)
        : plan_(plan), cells_(cells), max_states_(max_states), multipliers_(plan.multipliers()) {}

    // The bands in the order first reached, the start's first.
    Built<std::vector<Found>> run(std::int64_t start_cell) {
        inside(start_cell);
        visit(band_of(0, 0), start_cell);
        // The search touches no Python object: it runs without the GIL, taken
        // back for a band's rule (the money rules, the progressions) and a refusal.
        const Pace::Released unlocked;
        for (std::size_t q = 0; q < queue_.size(); ++q) {
            if (q % kPaced == 0) pace(q);
            const auto [band, cell] = queue_[q];
            if (!found_[static_cast<std::size_t>(band)].made) {
                std::optional<Unbuilt> unbuilt;
                Pace::with_gil([&] { unbuilt = make(band); });
                if (unbuilt) return *unbuilt;
            }
            if (const auto unbuilt = play(band, cell)) return *unbuilt;
        }
        return std::move(found_);
    }

private:
    static constexpr std::size_t kPaced = 4096;  // states between two reports to the Pace

    void pace(std::size_t q) const {
        Pace::at(Stage::Build, static_cast<double>(q) / static_cast<double>(queue_.size()));
        Pace::step(kPaced * 16);
    }

    // Its rule, when a band's first state is played; Irregular when the
    // bands cannot hold it.
    std::optional<Unbuilt> make(std::int32_t b) {
        Found& band = found_[static_cast<std::size_t>(b)];
        const std::optional<Rule> rule = make_rule(plan_, cells_, multipliers_, band.step, band.straight_wins);
        if (!rule) return Unbuilt::Irregular;
        band.rule = *rule;
        band.made = true;
        band.ways = see_ways(band.rule, cells_);
        return std::nullopt;
    }

    // One round from `cell` of band `b`: the states it leads to in play are
    // reached. Checked in the order of the state-by-state build: the grid,
    // the cell, then the size of the state space.
    std::optional<Unbuilt> play(std::int32_t b, std::int64_t cell) {
        if (cell < found_[static_cast<std::size_t>(b)].rule.playable_from) return std::nullopt;
        for (std::size_t k = 0; k < found_[static_cast<std::size_t>(b)].ways.size(); ++k) {
            const Found::Way w = found_[static_cast<std::size_t>(b)].ways[k];
            if (cell < w.in_low || cell >= w.in_high) continue;
            if (!w.on_grid) return Unbuilt::OffGrid;
            inside(cell + w.shift);
            std::int32_t to = w.to;
            if (to < 0) {
                const Move m = found_[static_cast<std::size_t>(b)].rule.move[k];
                to = band_of(m.step, m.straight_wins);  // `found_` may grow
                found_[static_cast<std::size_t>(b)].ways[k].to = to;
            }
            visit(to, cell + w.shift);
        }
        return std::nullopt;
    }

    // The band of a step and class, created on first sight; steps are
    // reached one above another, each with room for every cell.
    std::int32_t band_of(std::int64_t step, std::int64_t sw) {
        while (steps_ <= step) {
            Pace::with_gil([&] { plan_.check_size(cells_.count, steps_ + 1, max_states_); });
            ++steps_;
            slot_.resize(static_cast<std::size_t>(steps_) * 4, -1);
        }
        std::int32_t& id = slot_[static_cast<std::size_t>(step * 4 + sw)];
        if (id < 0) {
            id = static_cast<std::int32_t>(found_.size());
            Found band;
            band.step = static_cast<std::int32_t>(step);
            band.straight_wins = static_cast<std::uint8_t>(sw);
            band.reached.assign(static_cast<std::size_t>(cells_.count), 0);
            found_.push_back(std::move(band));
        }
        return id;
    }

    void visit(std::int32_t band, std::int64_t cell) {
        std::uint8_t& r = found_[static_cast<std::size_t>(band)].reached[static_cast<std::size_t>(cell)];
        if (!r) {
            r = 1;
            queue_.emplace_back(band, static_cast<std::int32_t>(cell));
        }
    }

    void inside(std::int64_t cell) const {
        if (cell < 0 || cell >= cells_.count) {
            Pace::with_gil([] { pycore::raise(PyExc_RuntimeError, "a state in play fell outside the state space"); });
        }
    }

    Plan& plan_;
    Cells& cells_;
    const std::int64_t max_states_;
    const AskedMultipliers multipliers_;
    std::vector<Found> found_;         // in the order first reached
    std::vector<std::int32_t> slot_;   // step * 4 + class -> index in `found_`
    std::int64_t steps_ = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> queue_;  // (band, cell)
};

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
        Pace::step(band.size() + static_cast<std::int64_t>(src.reached.size()));
        std::tie(band.low, band.high) = hull(src.reached);
        band.reached.assign(src.reached.begin() + band.low, src.reached.begin() + band.high);
        band.playable_from = src.rule.playable_from;
        band.key = floor_div(plan.run_cost(src.step), cells.grid);
        band.base = chain.cells;
        chain.cells += static_cast<std::size_t>(band.size());
        chain.states += static_cast<std::size_t>(std::count(band.reached.begin(), band.reached.end(), std::uint8_t{1}));
        for (std::size_t k = 0; k < src.ways.size(); ++k) {
            const Found::Way& w = src.ways[k];
            band.moves.push_back(BandMove{src.rule.move[k].pockets / 37.0, src.rule.move[k].offset, w.in_low, w.in_high,
                                          w.reached_from});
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
    return block;
}

}  // namespace

Built<BandChain> build_bands(Plan& plan, std::int64_t grid, std::int64_t max_states) {
    Cells cells = Cells::around(plan, grid);
    const std::int64_t start_cell = (plan.origin - cells.origin) / grid - cells.low;
    Built<std::vector<Found>> searched = Search(plan, cells, max_states).run(start_cell);
    if (const Unbuilt* unbuilt = std::get_if<Unbuilt>(&searched)) return *unbuilt;
    const std::vector<Found>& found = std::get<std::vector<Found>>(searched);

    std::vector<std::int32_t> position;
    const Pace::Released unlocked;  // what follows touches no Python object
    BandChain chain = assemble(plan, cells, found, position);
    chain.start_cell = start_cell;
    const std::int64_t block = file_edges(chain, found, position);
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

Built<BandChain> build_bands(Plan& plan, bool reduce_grid, std::int64_t max_states) {
    return on_coarsest_grid(plan, reduce_grid,
                            [&](std::int64_t grid) { return build_bands(plan, grid, max_states); });
}

}  // namespace morvane::odds
