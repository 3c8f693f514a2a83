#include "odds/chain/flow.hpp"

#include "odds/pace.hpp"

#include <algorithm>
#include <limits>

namespace morvane::odds {

namespace {

std::ptrdiff_t index(std::size_t base, std::int64_t low) {
    return static_cast<std::ptrdiff_t>(base) - static_cast<std::ptrdiff_t>(low);
}

}  // namespace

Flow::Flow(const BandChain& chain, std::int32_t below_step) : c_(chain), below_step_(below_step) {
    key_low_ = std::numeric_limits<std::int64_t>::max();
    key_high_ = std::numeric_limits<std::int64_t>::min();
    for (const Band& band : c_.bands) {
        Lane lane;
        lane.low = band.low;
        lane.high = band.high;
        lane.key = band.key;
        lane.at = index(band.base, band.low);
        lane.back_at = band.back_base >= 0 ? index(static_cast<std::size_t>(band.back_base), band.low) : -1;
        lane.has_back = band.back_base >= 0;
        lane.ahead = static_cast<std::uint32_t>(pulls_.size());
        // Edges from the steps left out bring nothing.
        const bool swept = band.step < below_step_;
        auto kept = [&](const BandEdge& e) { return swept && c_.bands[static_cast<std::size_t>(e.from)].step < below_step_; };
        for (const BandEdge& e : band.ahead) {
            if (kept(e)) pulls_.push_back(pull(e));
        }
        lane.self = static_cast<std::uint32_t>(pulls_.size());
        for (const BandEdge& e : band.self) {
            if (kept(e)) pulls_.push_back(pull(e));
        }
        lane.end = static_cast<std::uint32_t>(pulls_.size());
        lane.own = lane.end > lane.self;
        lanes_.push_back(lane);
        if (band.size() == 0 || !swept) continue;
        key_low_ = std::min(key_low_, band.low + band.key);
        key_high_ = std::max(key_high_, band.high + band.key);
        // The set of bands a block meets changes only where a band's
        // cells begin or end in the flow order.
        changes_.push_back(band.low + band.key - c_.block + 1);
        changes_.push_back(band.high + band.key);
    }
    std::sort(changes_.begin(), changes_.end());
}

Flow::Pull Flow::pull(const BandEdge& e) const {
    const Band& from = c_.bands[static_cast<std::size_t>(e.from)];
    return Pull{e.first, e.last, index(from.base, from.low) - static_cast<std::ptrdiff_t>(e.shift), e.weight};
}

// One sweep along the flow: block by block of the flow order, band by
// band within a block, a run of cells at a time.
void Flow::sweep(const double* back, bool start, double* x, const double* source) const {
    const std::int64_t block = c_.block;
    std::vector<std::uint32_t> active;
    std::size_t change = 0;
    Tally tally;
    for (std::int64_t k0 = key_low_; k0 < key_high_; k0 += block) {
        if (change < changes_.size() && changes_[change] <= k0) {
            while (change < changes_.size() && changes_[change] <= k0) ++change;
            active.clear();
            for (std::size_t b = 0; b < lanes_.size(); ++b) {
                const Lane& l = lanes_[b];
                if (l.low < l.high && l.low + l.key < k0 + block && l.high + l.key > k0 &&
                    c_.bands[b].step < below_step_) {
                    active.push_back(static_cast<std::uint32_t>(b));
                }
            }
        }
        for (const std::uint32_t b : active) {
            const Lane& l = lanes_[b];
            const std::int64_t a = std::max(l.low, k0 - l.key);
            const std::int64_t z = std::min(l.high, k0 + block - l.key);
            if (a >= z) continue;
            tally((z - a) * (1 + static_cast<std::int64_t>(l.end - l.ahead)));
            const bool starts = start && b == static_cast<std::uint32_t>(c_.start_band) && c_.start_cell >= a &&
                                c_.start_cell < z;
            if (z - a == 1) {
                // One cell (grids as coarse as the base unit): no runs to set up.
                double v = l.has_back ? back[a + l.back_at] : 0.0;
                if (starts) v += 1.0;
                if (source != nullptr) v += source[a + l.at];
                for (std::uint32_t e = l.ahead; e < l.self; ++e) {
                    const Pull& p = pulls_[e];
                    if (a >= p.first && a < p.last) v += p.weight * x[a + p.from_at];
                }
                x[a + l.at] = v;
            } else {
                double* out = x + (a + l.at);
                const std::int64_t n = z - a;
                std::uint32_t e = l.ahead;
                if (l.has_back && !starts && source == nullptr && e < l.self) {
                    // The back-flow and the first edge in one pass (the back-flow
                    // covers most cells of capped and flat plans): the same sums.
                    const Pull& p = pulls_[e++];
                    const std::int64_t lo = std::clamp(p.first, a, z), hi = std::clamp(p.last, lo, z);
                    const double* b = back + (a + l.back_at);
                    std::copy(b, b + (lo - a), out);
                    const double* in = x + (lo + p.from_at);
                    const double w = p.weight;
                    for (std::int64_t j = lo - a; j < hi - a; ++j) out[j] = b[j] + w * in[j - (lo - a)];
                    std::copy(b + (hi - a), b + n, out + (hi - a));
                } else if (l.has_back) {
                    std::copy_n(back + (a + l.back_at), n, out);
                } else {
                    std::fill_n(out, n, 0.0);
                }
                if (starts) out[c_.start_cell - a] += 1.0;
                if (source != nullptr) {
                    const double* in = source + (a + l.at);
                    for (std::int64_t j = 0; j < n; ++j) out[j] += in[j];
                }
                for (; e < l.self; ++e) {
                    const Pull& p = pulls_[e];
                    const std::int64_t lo = std::max(a, p.first), hi = std::min(z, p.last);
                    if (lo >= hi) continue;
                    const double* in = x + (lo + p.from_at);
                    double* to = x + (lo + l.at);
                    const double w = p.weight;
                    for (std::int64_t j = 0; j < hi - lo; ++j) to[j] += w * in[j];
                }
            }
            if (l.own) settle_own(l, a, z, x);
        }
    }
}

// back = B x: what the edges against the flow bring to each cell.
void Flow::gather(const double* x, double* back) const {
    Tally tally;
    for (const Band& band : c_.bands) {
        if (band.back_base < 0) continue;
        tally(band.size() * static_cast<std::int64_t>(1 + band.behind.size()));
        double* const to = back + band.back_base;
        bool first = true;  // the first edge sets its cells, the rest add to them
        if (band.step < below_step_) {
            for (const BandEdge& e : band.behind) {
                const Band& from = c_.bands[static_cast<std::size_t>(e.from)];
                if (from.step >= below_step_) continue;
                const double* in = x + from.base + (e.first - e.shift - from.low);
                double* out = to + (e.first - band.low);
                const double w = e.weight;
                if (first) {
                    const std::int64_t n = std::max<std::int64_t>(e.last - e.first, 0);
                    std::fill(to, out, 0.0);
                    for (std::int64_t j = 0; j < n; ++j) out[j] = 0.0 + w * in[j];
                    std::fill(out + n, to + band.size(), 0.0);
                    first = false;
                    continue;
                }
                for (std::int64_t j = 0; j < e.last - e.first; ++j) out[j] += w * in[j];
            }
        }
        if (first) std::fill_n(to, band.size(), 0.0);
    }
}

// The band's edges from its own cells, cell by cell upwards (a source
// may be in this very run): from a lower cell, or from the cell itself
// when the state can stay put (then the visits are divided by the
// chance of leaving it).
void Flow::settle_own(const Lane& l, std::int64_t a, std::int64_t z, double* x) const {
    // Sources below the run are final: whole runs at a time. Sources within
    // it (a shift shorter than the run), or more than one way to stay put,
    // go cell by cell.
    int stays = 0;
    bool within = false;
    for (std::uint32_t e = l.self; e < l.end; ++e) {
        const Pull& p = pulls_[e];
        const std::ptrdiff_t shift = l.at - p.from_at;
        if (shift == 0) {
            ++stays;
        } else if (shift < z - a) {
            within = true;
        } else {
            const std::int64_t lo = std::max(a, p.first), hi = std::min(z, p.last);
            const double* in = x + (lo + p.from_at);
            double* to = x + (lo + l.at);
            for (std::int64_t j = 0; j < hi - lo; ++j) to[j] += p.weight * in[j];
        }
    }
    if (!within && stays <= 1) {
        for (std::uint32_t e = l.self; e < l.end; ++e) {
            const Pull& p = pulls_[e];
            if (p.from_at != l.at) continue;
            const double leave = 1.0 - p.weight;
            for (std::int64_t c = std::max(a, p.first); c < std::min(z, p.last); ++c) x[c + l.at] /= leave;
        }
        return;
    }
    for (std::int64_t c = a; c < z; ++c) {
        double v = x[c + l.at];
        double stay = 0.0;
        for (std::uint32_t e = l.self; e < l.end; ++e) {
            const Pull& p = pulls_[e];
            if (c < p.first || c >= p.last) continue;
            const std::ptrdiff_t shift = l.at - p.from_at;
            if (shift == 0) {
                stay += p.weight;
            } else if (shift < z - a) {
                v += p.weight * x[c + p.from_at];
            }
        }
        x[c + l.at] = stay == 0.0 ? v : v / (1.0 - stay);
    }
}

}  // namespace morvane::odds
