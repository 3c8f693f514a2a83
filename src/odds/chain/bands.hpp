// The session's chain kept as bands: all states of one step and straight-win
// class behave alike up to the balance (the money rules give the same moves
// across the play range), so a band is a range of balance cells with one
// rule, and its edges are shifts of whole ranges. No state or edge is stored
// on its own: the solver works on contiguous runs of cells.
#pragma once
#include "odds/chain/search.hpp"

#include <cstdint>
#include <vector>

namespace morvane::odds {

// Edge into a band from the cells of another band (or its own) `shift`
// cells lower, for the target cells [first, last).
struct BandEdge {
    std::int32_t from;
    std::int64_t shift;
    double weight;  // pockets / 37
    std::int64_t first, last;
    std::int32_t move = 0;  // the move of band `from` it follows
};

// One outcome of a band's rule as seen from its cells: the cells [in_low,
// in_high) stay in play, the others leave it, those from `reached_from` on at
// the goal. `offset` is the move of the balance in cents. A move that climbs
// past the top step (`above`) leaves the chain from the cells in play, or
// enters the merged step above it.
struct BandMove {
    double weight;
    std::int64_t offset;
    std::int64_t in_low, in_high, reached_from;
    bool above = false;
};

struct Band {
    std::int32_t step = 0;
    std::uint8_t straight_wins = 0;
    std::int64_t low = 0, high = 0;  // cells [low, high) hold every reachable state of the band
    std::int64_t playable_from = 0;  // cells below it stop (their stakes fail the check)
    // Order along the flow of a session: cell + key is the balance at which
    // the current losing run began (in cells), and bands of one such balance
    // go by step. Losses keep it and most wins raise it.
    std::int64_t key = 0;
    std::size_t base = 0;  // index of cell `low` in a vector over all bands
    std::int64_t back_base = -1;  // index of cell `low` in the back-flow vector, when the band has one
    std::vector<BandMove> moves;
    std::vector<BandEdge> ahead;   // from cells earlier along the flow
    std::vector<BandEdge> self;    // from the band's own cells: lower ones, or the same (it stays put)
    std::vector<BandEdge> behind;  // from cells later along the flow
    // Which cells of [low, high) a session can reach (the hull holds others).
    std::vector<std::uint8_t> reached;

    std::int64_t size() const { return high - low; }
};

struct BandChain {
    std::vector<Band> bands;  // by step, then straight-win class
    std::int64_t grid = 0;
    std::int64_t origin = 0, low = 0;  // cents of cell c: origin + (low + c) * grid
    std::size_t cells = 0;        // sum of the bands' sizes
    std::size_t back_cells = 0;   // sum of the sizes of bands with edges from behind
    std::size_t states = 0;       // reachable states
    bool climbs = false;          // some move climbs past the top step
    std::int32_t start_band = 0;
    std::int64_t start_cell = 0;
    // Width of the blocks of the flow order the sweeps go by: within one,
    // every edge from ahead comes from a band swept before.
    std::int64_t block = 1;
};

// Every state reachable from the start up to the top, grouped into bands,
// on the coarsest grid that holds it; Irregular when some band's moves
// depend on the balance (the chain must then be built state by state). A
// plan over the limits is refused by its search.
Built<BandChain> build_bands(Plan& plan, bool reduce_grid, const Limits& limits, const Top& top);

}  // namespace morvane::odds
