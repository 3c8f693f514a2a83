// The part of the expected-visits system that follows the flow of a session,
// solved by one sweep: x = L^-1 (back + start), L the part of (I - P^T) on
// and along the flow (by the balance at which the losing run began, then by
// step), and the back-flow B x of the edges against it. The system is
// (I - B L^-1) y = B L^-1 e for the visits y those edges bring back.
#pragma once
#include "odds/chain/bands.hpp"

#include <cstddef>
#include <climits>
#include <cstdint>
#include <vector>

namespace morvane::odds {

class Flow {
public:
    // The chain, or only its steps below `below_step`: a session that enters
    // a higher step leaves it there (the bands above are never swept, and
    // their cells of x are left as they are).
    explicit Flow(const BandChain& chain, std::int32_t below_step = kAllSteps);

    static constexpr std::int32_t kAllSteps = INT32_MAX;

    // One sweep along the flow: x = L^-1 (back + e_start if `start` + source
    // if given). `back` is indexed like the back-flow vector
    // (chain.back_cells), x and source like the cells of all bands
    // (chain.cells).
    void sweep(const double* back, bool start, double* x, const double* source = nullptr) const;
    // back = B x: what the edges against the flow bring to each cell.
    void gather(const double* x, double* back) const;

private:
    // A band as the sweep reads it: cell c is at x[c + at] (and back[c +
    // back_at]); its edges are pulls_[ahead, self) and its own [self, end).
    struct Lane {
        std::int64_t low, high, key;
        std::ptrdiff_t at, back_at;
        bool has_back, own;
        std::uint32_t ahead, self, end;
    };
    // An edge as the sweep reads it: target cell c in [first, last) pulls
    // weight x x[c + from_at].
    struct Pull {
        std::int64_t first, last;
        std::ptrdiff_t from_at;
        double weight;
    };

    Pull pull(const BandEdge& e) const;
    void settle_own(const Lane& l, std::int64_t a, std::int64_t z, double* x) const;

    const BandChain& c_;
    std::int32_t below_step_;
    std::vector<Lane> lanes_;
    std::vector<Pull> pulls_;
    std::vector<std::int64_t> changes_;
    std::int64_t key_low_, key_high_;
};

}  // namespace morvane::odds
